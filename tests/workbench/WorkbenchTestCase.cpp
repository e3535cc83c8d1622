#include "WorkbenchTestCase.h"

#include "TestData.h"
#include "workbench/HttpsUpgradeInterceptor.h"
#include "workbench/RenderingChoice.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFile>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

using WebTestSupport::runJs;
using WebTestSupport::waitForJs;

namespace {
const char *const desktopSchemes[] = {"mailto", "quelmari-helper", "file", "ftp"};
}

QString WorkbenchTestCase::bundleResources()
{
    return QStringLiteral(QUELMARI_BINARY_DIR "/Quelmari Design.app/Contents/Resources");
}

void WorkbenchTestCase::setUpTestCase()
{
    // What main() decides before the first web view.
    RenderingChoice::chooseForThisMachine();
    // Whatever the engine or Qt would resolve goes to a loopback proxy that answers nothing.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_deadProxy.port()));
    for (const char *scheme : desktopSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_desktop, "open");
    QVERIFY(QFile::exists(bundleResources() + QStringLiteral("/web/index.html")));
}

void WorkbenchTestCase::tearDownTestCase()
{
    for (const char *scheme : desktopSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void WorkbenchTestCase::setUp()
{
    m_home = std::make_unique<IsolatedHome>();
    m_settings = std::make_unique<QSettings>(m_home->settingsFile(), QSettings::IniFormat);
    m_temp = std::make_unique<QTemporaryDir>();
    m_opener.opened.clear();
    m_panel.requests.clear();
    m_panel.answers.clear();
    m_panel.whileOpen = nullptr;
    m_panel.mostOpen = 0;
    m_savePanel = &m_panel;
    m_desktop.opened.clear();
}

void WorkbenchTestCase::tearDown()
{
    m_window.reset();
    QCOMPARE(m_alerts.unexpectedCount(), 0);
    QVERIFY2(m_desktop.opened.isEmpty(), "the engine handed a URL to the desktop itself");
    m_temp.reset();
    m_settings.reset();
    m_home.reset();
}

QWebEnginePage *WorkbenchTestCase::page() const
{
    return m_window->webView()->page();
}

bool WorkbenchTestCase::openWindow(const QString &resourcesDir)
{
    m_window.reset();
    m_interceptor.requested.clear();
    m_window = std::make_unique<WorkbenchWindow>(services(), resourcesDir);
    // In place of the window's own interceptor, which it asks first.
    m_interceptor.application = m_window->findChild<HttpsUpgradeInterceptor *>();
    m_window->profile()->setUrlRequestInterceptor(&m_interceptor);
    m_window->show();
    if (!WebTestSupport::activate(m_window.get()))
        return false;
    m_window->webView()->setFocus();
    QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
    m_window->loadLocalHybridWorkbench();
    return loaded.wait(webTimeoutMs);
}

bool WorkbenchTestCase::openWorkbench()
{
    return openWindow(bundleResources()) && waitForJs(page(), QStringLiteral("window.workbench && workbench.ready"));
}

bool WorkbenchTestCase::webViewHasFocus() const
{
    QWidget *focus = QApplication::focusWidget();
    return focus && (focus == m_window->webView() || m_window->webView()->isAncestorOf(focus));
}

int WorkbenchTestCase::objectCount()
{
    return runJs(page(), QStringLiteral("workbench.canvas.getObjects().length")).toInt();
}

void WorkbenchTestCase::clickElement(const QString &id)
{
    clickAt(QStringLiteral("document.getElementById('%1')").arg(id));
}

void WorkbenchTestCase::clickAt(const QString &element)
{
    const QVariantList centre = runJs(page(), probe(QStringLiteral("element-centre.js"), element)).toList();
    QWidget *target = m_window->webView()->focusProxy();
    QVERIFY(target && centre.size() == 2);
    const QPoint at(centre[0].toInt(), centre[1].toInt());
    QDeadlineTimer deadline(webTimeoutMs);
    for (int step = 0; !runJs(page(), QStringLiteral("window.pointerSeen")).toBool(); ++step) {
        QVERIFY2(!deadline.hasExpired(), "the page never saw the pointer");
        QTest::mouseMove(target, at + QPoint(step % 2, 0));
        QTest::qWait(20);
    }
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

QString WorkbenchTestCase::probe(const QString &name, const QString &arguments)
{
    const QString source = QString::fromUtf8(TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("probes/") + name));
    return u'(' + source.trimmed() + QStringLiteral(")(") + arguments + u')';
}
