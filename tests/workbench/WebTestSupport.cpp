#include "WebTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <memory>

namespace WebTestSupport {

QVariant runJs(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    struct Result
    {
        bool done = false;
        QVariant value;
    };
    auto result = std::make_shared<Result>();
    page->runJavaScript(script, [result](const QVariant &value) {
        result->value = value;
        result->done = true;
    });
    const QDeadlineTimer deadline(timeoutMs);
    while (!result->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result->value;
}

bool waitForJs(QWebEnginePage *page, const QString &condition, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QVariant value = runJs(page, QStringLiteral("!!(%1)").arg(condition), int(deadline.remainingTime()));
        if (value.toBool())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return false;
}

bool activate(QWidget *window, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        window->activateWindow();
        if (QTest::qWaitForWindowActive(window, 500))
            return true;
    }
    return false;
}

QString clickLinkScript(const QUrl &url, const QString &download, const QString &target, bool withDownload)
{
    const auto quoted = [](const QString &text) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    };
    QString script = QStringLiteral("(function(){var a=document.createElement('a');a.href=%1;")
                         .arg(quoted(url.toString(QUrl::FullyEncoded)));
    if (withDownload)
        script += QStringLiteral("a.download=%1;").arg(quoted(download));
    if (!target.isEmpty())
        script += QStringLiteral("a.target=%1;").arg(quoted(target));
    script += QStringLiteral("document.body.appendChild(a);a.click();a.remove();return true;})()");
    return script;
}

} // namespace WebTestSupport

void LoopbackOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    if (application && !application->upgraded(url).isEmpty()) {
        application->interceptRequest(info);
        return;
    }
    requested.append(url);
    const QString scheme = url.scheme();
    if ((scheme == u"http" || scheme == u"https" || scheme == u"ws" || scheme == u"wss") && url.host() != u"127.0.0.1")
        info.block(true);
}
