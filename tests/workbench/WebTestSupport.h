#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineUrlRequestInterceptor>

class QWebEnginePage;
class QWidget;

namespace WebTestSupport {

// Runs script in the page's main world; the result, or an invalid QVariant after timeoutMs.
QVariant runJs(QWebEnginePage *page, const QString &script, int timeoutMs = 10000);
// Waits until the script's value is true.
bool waitForJs(QWebEnginePage *page, const QString &condition, int timeoutMs = 15000);

// Makes the window active. Without a window manager (plain Xvfb) the first request can be
// lost while the window is being mapped, so it is repeated until it takes.
bool activate(QWidget *window, int timeoutMs = 10000);

// Clicks a link built in the page (with an optional download attribute and target).
QString clickLinkScript(const QUrl &url, const QString &download = QString(), const QString &target = QString(),
                        bool withDownload = false);

} // namespace WebTestSupport

// Records every request of a page and lets none leave the machine: anything that is not
// 127.0.0.1 is blocked before it is resolved. A page's interceptor runs after the profile's, so
// it sees the workbench's requests as the application's own interceptor left them.
class LoopbackOnlyInterceptor final : public QWebEngineUrlRequestInterceptor
{
public:
    QList<QUrl> requested;
    // Stand-ins for servers the machine cannot reach: a request for a key goes to its value.
    QHash<QUrl, QUrl> redirects;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
