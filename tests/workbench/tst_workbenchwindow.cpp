#include "TestBytes.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "WebTestSupport.h"
#include "WorkbenchTestCase.h"
#include "core/AppConfig.h"
#include "workbench/ExportDownloads.h"
#include "workbench/HttpsUpgradeInterceptor.h"
#include "workbench/UserActivation.h"
#include "platform/gui/FileDialogSavePanel.h"
#include "workbench/WorkbenchLoad.h"
#include "workbench/WorkbenchWindow.h"

#include <QClipboard>
#include <QDirIterator>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWebEnginePage>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

using WebTestSupport::clickLinkScript;
using WebTestSupport::runJs;
using WebTestSupport::waitForJs;
using Route = TestHttpServer::Route;

namespace {

QString fixture(const QString &name)
{
    return TestData::path(QStringLiteral(QUELMARI_TEST_DATA), name);
}

} // namespace

class TestWorkbenchWindow : public WorkbenchTestCase
{
    Q_OBJECT

    TestHttpServer m_barrier;

    // A resources folder with the given engine page and script ("" = missing).
    QString makeResources(const QString &indexFixture, const QString &scriptSource)
    {
        const QString web = m_temp->filePath(QStringLiteral("Resources/web"));
        QDir().mkpath(web);
        if (!indexFixture.isEmpty())
            QFile::copy(fixture(indexFixture), web + QStringLiteral("/index.html"));
        if (!scriptSource.isEmpty())
            QFile::copy(scriptSource, web + QStringLiteral("/fabric.min.js"));
        return m_temp->filePath(QStringLiteral("Resources"));
    }

    QString realScript() const { return bundleResources() + QStringLiteral("/web/fabric.min.js"); }

    // Whatever the page did before has been decided by the browser side once a frame that the
    // page adds afterwards has asked the loopback server for its page. No input is needed.
    bool barrier()
    {
        static int n = 0;
        const QByteArray path = "/barrier/" + QByteArray::number(++n);
        runJs(page(), QStringLiteral("var f = document.createElement('iframe'); f.hidden = true; f.src = '%1';"
                                     "document.body.appendChild(f);")
                          .arg(m_barrier.url(QString::fromLatin1(path)).toString()));
        QDeadlineTimer deadline(webTimeoutMs);
        while (m_barrier.requestCount(path) == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return m_barrier.requestCount(path) == 1;
    }

    // Whatever the page did before reaches the browser side before this link does. Clicked
    // for real: nothing reaches the desktop without a user input.
    bool sentinel()
    {
        static int n = 0;
        const QUrl url(QStringLiteral("https://sentinel.example.org/%1").arg(++n));
        runJs(page(), QStringLiteral("var s = document.createElement('a'); s.id = 'sentinel'; s.textContent = '哨兵';"
                                     "s.style = 'position:fixed;left:0;top:0;width:300px;height:200px;display:block;z-index:2147483647';"
                                     "s.href = '%1'; s.addEventListener('click', function () { window.sentinelClicked = %2;"
                                     "  setTimeout(function () { s.remove(); }, 0); });"
                                     "document.body.appendChild(s);")
                          .arg(url.toString())
                          .arg(n));
        // A click that missed the busy page is clicked again, as a person would.
        bool clicked = false;
        for (int attempt = 0; attempt < 3 && !clicked; ++attempt) {
            clickElement(QStringLiteral("sentinel"));
            if (QTest::currentTestFailed())
                return false;
            clicked = waitForJs(page(), QStringLiteral("window.sentinelClicked === %1").arg(n), 5000);
        }
        if (!clicked)
            return false;
        QDeadlineTimer deadline(webTimeoutMs);
        while (!m_opener.opened.contains(url) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return m_opener.opened.removeAll(url) == 1;
    }

    // Runs script from the click handler of a button that a person clicks, so that what it
    // asks for follows a real user input. Under load a click can miss the page while it is
    // busy; then the person clicks again (the handler has not run, so nothing runs twice).
    // pageStays is false where the script replaces the page, which then cannot be asked.
    void clickToRun(const QString &script, bool pageStays = true)
    {
        static int n = 0;
        const QString id = QStringLiteral("run-%1").arg(++n);
        runJs(page(), QStringLiteral("var b = document.createElement('button'); b.id = '%1'; b.textContent = '运行';"
                                     "b.style = 'position:fixed;left:0;top:0;width:300px;height:200px;z-index:2147483647';"
                                     "b.addEventListener('click', function () { b.remove(); window.ran = '%1'; %2; });"
                                     "document.body.appendChild(b);")
                          .arg(id, script));
        for (int attempt = 0; attempt < 3; ++attempt) {
            clickElement(id);
            if (QTest::currentTestFailed() || !pageStays
                || waitForJs(page(), QStringLiteral("window.ran === '%1'").arg(id), 5000))
                return;
        }
        QFAIL("the click never reached the button");
    }

private slots:
    void initTestCase() { setUpTestCase(); }
    void cleanupTestCase() { tearDownTestCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void windowSettings()
    {
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Quelmari Design v1.0.0"));
        QCOMPARE(m_window->size(), QSize(1360, 860));
        QCOMPARE(m_window->minimumSize(), QSize(960, 640));
        QCOMPARE(m_window->centralWidget(), m_window->webView());
        m_window->resize(500, 300);
        QCOMPARE(m_window->size(), QSize(960, 640));
        QTRY_COMPARE(m_window->webView()->size(), m_window->centralWidget()->size());
        QCOMPARE(m_window->profile()->storageName(), QStringLiteral("QuelmariDesign"));
        QVERIFY(!m_window->profile()->isOffTheRecord());
        QCOMPARE(m_window->profile()->persistentCookiesPolicy(), QWebEngineProfile::AllowPersistentCookies);
        QVERIFY(m_window->profile()->persistentStoragePath().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    }

    void frameIsRemembered_data()
    {
        QTest::addColumn<bool>("closed"); // closed at once, or left open until it has been written

        QTest::newRow("closed at once") << true;
        QTest::newRow("written after a move, left open") << false;
    }

    void frameIsRemembered()
    {
        QFETCH(bool, closed);

        const QString resources = makeResources(QStringLiteral("probe.html"), realScript());
        QVERIFY(openWindow(resources));
        const QRect wanted(130, 90, 1100, 700);
        m_window->setGeometry(wanted);
        QTRY_COMPARE(m_window->geometry(), wanted);
        if (closed)
            QVERIFY(m_window->close());
        else
            QTRY_COMPARE(m_settings->value(QStringLiteral("quelmari.windowFrame")).toString(),
                         QStringLiteral("130,90,1100,700"));

        QVERIFY(openWindow(resources));
        QCOMPARE(m_window->geometry(), wanted);
        QCOMPARE(m_window->minimumSize(), QSize(960, 640));
    }

    void storedFrame_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QRect>("geometry"); // empty: the preferred size, centred

        QTest::newRow("corrupt") << "1360x860" << QRect();
        QTest::newRow("on a screen that is gone") << "4000,3000,1000,700" << QRect(460, 190, 1000, 700);
        QTest::newRow("larger than the screen") << "-100,-100,4000,3000" << QRect(0, 0, 1920, 1080);
        QTest::newRow("below the minimum") << "50,60,300,200" << QRect(50, 60, 960, 640);
    }

    void storedFrame()
    {
        QFETCH(QString, stored);
        QFETCH(QRect, geometry);

        m_settings->setValue(QStringLiteral("quelmari.windowFrame"), stored);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        const QRect screen = m_window->screen()->availableGeometry();
        QCOMPARE(screen, QRect(0, 0, 1920, 1080));
        if (geometry.isEmpty()) {
            QCOMPARE(m_window->size(), QSize(1360, 860));
            QCOMPARE(m_window->frameGeometry().center(), screen.center());
        } else {
            QCOMPARE(m_window->geometry(), geometry);
        }
        QVERIFY(screen.contains(m_window->frameGeometry()));
    }

    void zoomStaysAtOneHundredPercent_data()
    {
        QTest::addColumn<QString>("input");

        QTest::newRow("Ctrl+wheel in") << "in";
        QTest::newRow("Ctrl+wheel out") << "out";
        QTest::newRow("pinch") << "pinch";
    }

    void zoomStaysAtOneHundredPercent()
    {
        QFETCH(QString, input);

        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        runJs(page(), QStringLiteral("window.wheels = 0; addEventListener('wheel', function (e) {"
                                     "  if (e.ctrlKey) ++wheels; }, {passive: false});"));
        const double ratio = runJs(page(), QStringLiteral("devicePixelRatio")).toDouble();
        QWidget *target = m_window->webView()->focusProxy();
        QVERIFY(target);
        const QPoint at = target->rect().center();
        for (int step = 0; step < 4; ++step)
            QTest::mouseMove(target, at + QPoint(step, 0));
        // The page still has the wheel for itself either way: the board scales its own drawing.
        if (input == u"pinch") {
            const QPointF global = target->mapToGlobal(QPointF(at));
            const auto gesture = [&](Qt::NativeGestureType type, qreal value) {
                QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(at), QPointF(at),
                                          global, value, QPointF());
                QApplication::sendEvent(target, &event);
            };
            gesture(Qt::BeginNativeGesture, 0);
            for (int step = 0; step < 10; ++step) {
                gesture(Qt::ZoomNativeGesture, 0.1);
                QTest::qWait(20);
            }
            gesture(Qt::EndNativeGesture, 0);
            QVERIFY(waitForJs(page(), QStringLiteral("wheels > 0")));
        } else {
            const int delta = input == u"in" ? 120 : -120;
            for (int step = 0; step < 5; ++step) {
                QWheelEvent wheel(QPointF(at), target->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta),
                                  Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(target, &wheel);
                QTest::qWait(20);
            }
            QVERIFY(waitForJs(page(), QStringLiteral("wheels > 0")));
        }
        QVERIFY(barrier());
        QTest::qWait(300);
        QCOMPARE(m_window->webView()->zoomFactor(), 1.0);
        QCOMPARE(runJs(page(), QStringLiteral("devicePixelRatio")).toDouble(), ratio);
        QCOMPARE(runJs(page(), QStringLiteral("visualViewport.scale")).toDouble(), 1.0);
    }

    void backgroundOnlyForTheLocalPage()
    {
        // What the engine shows behind a document that has no background of its own, as the
        // display has it near the view's bottom right corner.
        const QColor dark = QColor::fromRgbF(0.06f, 0.06f, 0.07f, 1.0f);
        const QColor white(Qt::white);
        const auto shown = [this] {
            QWidget *view = m_window->webView();
            const QPoint corner = view->mapTo(m_window.get(), QPoint(view->width() - 10, view->height() - 10));
            const QImage shot = m_window->screen()->grabWindow(m_window->winId(), corner.x(), corner.y(), 1, 1).toImage();
            return shot.isNull() ? QColor() : QColor(shot.pixel(0, 0));
        };
        const auto loadAndWait = [this](const std::function<void()> &load) {
            QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
            load();
            return loaded.wait(webTimeoutMs);
        };

        // Before the first paint: dark.
        m_window = std::make_unique<WorkbenchWindow>(services(), makeResources(QStringLiteral("probe.html"), realScript()));
        m_window->profile()->setUrlRequestInterceptor(&m_interceptor);
        QCOMPARE(page()->backgroundColor(), dark);
        m_window->show();
        QVERIFY(WebTestSupport::activate(m_window.get()));

        // A server's plain error page as the first document: the engine's white.
        TestHttpServer server;
        server.setRoute(QStringLiteral("/plain"), Route::page(502, "<!DOCTYPE html><title>错误</title><p>网关错误</p>"));
        QVERIFY(loadAndWait([&] { page()->load(server.url(QStringLiteral("/plain"))); }));
        QCOMPARE(runJs(page(), QStringLiteral("document.body.innerText")).toString(), QStringLiteral("网关错误"));
        QCOMPARE(page()->backgroundColor(), white);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), white, webTimeoutMs);

        // The local page (which has no background of its own either): dark, also after a move
        // within it.
        QVERIFY(loadAndWait([&] { m_window->loadLocalHybridWorkbench(); }));
        QCOMPARE(page()->backgroundColor(), dark);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QColor(dark.rgb()), webTimeoutMs);
        runJs(page(), QStringLiteral("location.hash = 'board'; history.pushState({}, '', '#layers')"));
        QVERIFY(barrier());
        QCOMPARE(page()->backgroundColor(), dark);

        // The engine's own page for a load that failed, after the local page: white again.
        QVERIFY(loadAndWait([&] { m_window->reloadFromCloud(); }));
        QCOMPARE(page()->backgroundColor(), white);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), white, webTimeoutMs);
    }

    void enginePage_data()
    {
        QTest::addColumn<QString>("index");  // fixture, "" for none, "huge" for one over the inline limit
        QTest::addColumn<QString>("script"); // "real", "" for none, or a fixture
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("fabricType");

        QTest::newRow("page and script") << "probe.html" << "real" << true << "object";
        QTest::newRow("script missing") << "probe.html" << "" << true << "undefined";
        QTest::newRow("script not UTF-8") << "probe.html" << "fabric-latin1.js" << true << "undefined";
        QTest::newRow("page missing") << "" << "real" << false << "";
        QTest::newRow("page not UTF-8") << "latin1.html" << "real" << false << "";
        QTest::newRow("page too large to load inline") << "huge" << "real" << false << "";
    }

    void enginePage()
    {
        QFETCH(QString, index);
        QFETCH(QString, script);
        QFETCH(bool, local);
        QFETCH(QString, fabricType);

        const QString scriptPath = script == u"real" ? realScript() : script.isEmpty() ? QString() : fixture(script);
        const QString resources = makeResources(index == u"huge" ? QString() : index, scriptPath);
        if (index == u"huge") {
            QFile page(resources + QStringLiteral("/web/index.html"));
            QVERIFY(page.open(QIODevice::WriteOnly));
            page.write("<!DOCTYPE html><html><body><p>");
            page.write(QByteArray(1100 * 1024, '<'));
            page.write("</p></body></html>");
        }
        QVERIFY(openWindow(resources) || !local);

        const QUrl workbench = AppConfig::workbenchURL();
        QTRY_COMPARE_WITH_TIMEOUT(page()->url(), workbench, webTimeoutMs);
        if (!local) {
            // The cloud workbench was asked for (and kept on this machine by the test).
            QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(workbench), webTimeoutMs);
            return;
        }
        QVERIFY(!m_interceptor.requested.contains(workbench));
        QCOMPARE(runJs(page(), QStringLiteral("location.href")).toString(), workbench.toString());
        QCOMPARE(runJs(page(), QStringLiteral("location.origin")).toString(), QStringLiteral("https://design.quelmari.example"));
        QCOMPARE(runJs(page(), QStringLiteral("window.fabricAtFirstScript")).toString(), fabricType);
        QCOMPARE(runJs(page(), QStringLiteral("localStorage.setItem('probe', '草稿'); localStorage.getItem('probe')")).toString(),
                 QStringLiteral("草稿"));
        const QString agent = QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                                             "(KHTML, like Gecko) QuelmariDesign/");
        QCOMPARE(agent.size(), 104);
        QCOMPARE(runJs(page(), QStringLiteral("navigator.userAgent")).toString(), agent + QStringLiteral("1.0.0"));
    }

    void enginePageIsReadAfresh()
    {
        const QString resources = makeResources(QStringLiteral("probe.html"), realScript());
        QVERIFY(openWindow(resources));
        QCOMPARE(runJs(page(), QStringLiteral("document.title")).toString(), QStringLiteral("探针"));

        QFile page(resources + QStringLiteral("/web/index.html"));
        QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
        page.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>已更新</title></head></html>");
        page.close();
        QSignalSpy loaded(this->page(), &QWebEnginePage::loadFinished);
        m_window->loadLocalHybridWorkbench();
        QVERIFY(loaded.wait(webTimeoutMs));
        QCOMPARE(runJs(this->page(), QStringLiteral("document.title")).toString(), QStringLiteral("已更新"));
    }

    void links_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");

        QTest::newRow("outside host") << "https://elsewhere.example.org/page" << true;
        QTest::newRow("other subdomain of the domain") << "https://www.quelmari.example/" << true;
        QTest::newRow("host that only ends in the domain") << "https://notquelmari.example/" << true;
        // Cancelled, and nothing is opened: a navigation reaches the desktop only through the
        // browser (file: would show the engine's error page in the workbench's place).
        QTest::newRow("mailto") << "mailto:support@quelmari.example" << false;
        QTest::newRow("file") << "file:///etc/hosts" << false;
        QTest::newRow("file with a host") << "file://server/share/x" << false;
        QTest::newRow("custom scheme") << "quelmari-helper:run" << false;
        QTest::newRow("custom scheme with a host") << "quelmari-helper://run/now" << false;
        QTest::newRow("ftp") << "ftp://elsewhere.example.org/file" << false;
    }

    void links()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        // A real click, so that the engine would treat it as the user's own.
        runJs(page(), QStringLiteral("var a = document.createElement('a'); a.id = 'link'; a.textContent = '链接';"
                                     "a.style = 'position:fixed;left:0;top:0;width:400px;height:300px;display:block';"
                                     "a.href = '%1'; document.body.appendChild(a); window.marker = 7;"
                                     "a.addEventListener('click', function () { window.linkClicked = true; });")
                          .arg(url));
        clickElement(QStringLiteral("link"));
        // Input travels apart from scripts: the sentinel must follow the click, not overtake it.
        QVERIFY(waitForJs(page(), QStringLiteral("window.linkClicked")));
        QVERIFY(barrier());
        QCOMPARE(m_opener.opened, opened ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
        QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 7);
        QCOMPARE(page()->url(), AppConfig::workbenchURL());
    }

    void linkOpenedFromTheContextMenu()
    {
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        const QUrl url(QStringLiteral("https://elsewhere.example.org/from-menu"));
        runJs(page(), QStringLiteral("var a = document.createElement('a'); a.id = 'link'; a.textContent = '链接';"
                                     "a.style = 'position:fixed;left:0;top:0;width:400px;height:300px;display:block';"
                                     "a.href = '%1'; document.body.appendChild(a); window.marker = 6;"
                                     "a.addEventListener('contextmenu', function () { window.menuShown = true; });")
                          .arg(url.toString()));
        // The person opens the view's context menu on the link and chooses to open it in a new
        // window: it goes to the browser.
        const QVariantList centre = runJs(page(), probe(QStringLiteral("element-centre.js"), QStringLiteral("document.getElementById('link')"))).toList();
        QVERIFY(centre.size() == 2);
        const QPoint at(centre[0].toInt(), centre[1].toInt());
        QWidget *target = m_window->webView()->focusProxy();
        QVERIFY(target);
        QDeadlineTimer deadline(webTimeoutMs);
        for (int step = 0; !runJs(page(), QStringLiteral("window.pointerSeen")).toBool(); ++step) {
            QVERIFY2(!deadline.hasExpired(), "the page never saw the pointer");
            QTest::mouseMove(target, at + QPoint(step % 2, 0));
            QTest::qWait(20);
        }
        QTest::mouseClick(target, Qt::RightButton, {}, at);
        QVERIFY(waitForJs(page(), QStringLiteral("window.menuShown === true")));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), webTimeoutMs);
        QApplication::activePopupWidget()->close();
        page()->triggerAction(QWebEnginePage::OpenLinkInNewWindow);
        QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened, QList<QUrl>{url}, webTimeoutMs);
        QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 6);
    }

    void clickedLinkSentOnToAnOutsideHost()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/go"), Route::redirect("https://elsewhere.example.org/docs"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        runJs(page(), QStringLiteral("var a = document.createElement('a'); a.id = 'link'; a.textContent = '文档';"
                                     "a.style = 'position:fixed;left:0;top:0;width:400px;height:300px;display:block';"
                                     "a.href = '%1'; document.body.appendChild(a); window.marker = 8;")
                          .arg(server.url("/go").toString()));
        clickElement(QStringLiteral("link"));
        // The redirect of the link the person clicked goes to the browser; the page stays.
        QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://elsewhere.example.org/docs"))},
                                  webTimeoutMs);
        QCOMPARE(server.requestCount("/go"), 1);
        QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 8);
    }

    void loopbackLinkStaysInView()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/local"), Route::page(200, "<!DOCTYPE html><title>本机页面</title><p>本机</p>"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        runJs(page(), clickLinkScript(server.url("/local")));
        QTRY_COMPARE_WITH_TIMEOUT(page()->url(), server.url("/local"), webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("本机页面"), webTimeoutMs);
        QCOMPARE(server.requestCount("/local"), 1);
        QVERIFY(m_opener.opened.isEmpty());
    }

    void popups_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("loadedInView"); // "" when the page stays
        QTest::addColumn<QString>("opened");       // "" when nothing is opened
        // The time between the click and the script, by the clock of the view, of the
        // document or both; 0: the script runs in the click's handler.
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("clocks");

        const QString help = QStringLiteral("https://design.quelmari.example/app/help");
        QTest::newRow("product host") << "window.open('https://design.quelmari.example/app/help')" << help << "" << 0 << "";
        QTest::newRow("product host in capitals") << "window.open('https://DESIGN.quelmari.example/app/help')" << help << "" << 0 << "";
        QTest::newRow("blank-target link to the product host")
            << clickLinkScript(QUrl(help), {}, QStringLiteral("_blank")) << help << "" << 0 << "";
        QTest::newRow("website domain") << "window.open('https://quelmari.example/app/')" << "https://quelmari.example/app/" << "" << 0 << "";
        // From the local page the site's own pages open in the browser; the board stays.
        QTest::newRow("a page of the product's site") << "window.open('https://design.quelmari.example/help')" << ""
                                                      << "https://design.quelmari.example/help" << 0 << "";
        QTest::newRow("loopback address") << "window.open('http://127.0.0.1:9/x')" << "" << "http://127.0.0.1:9/x" << 0 << "";
        QTest::newRow("outside host") << "window.open('https://elsewhere.example.org/')" << ""
                                      << "https://elsewhere.example.org/" << 0 << "";
        QTest::newRow("outside host, address spelled loosely")
            << "window.open('https://elsewhere.example.org/a|b/设计?q=a b&r={x}')" << ""
            << "https://elsewhere.example.org/a%7Cb/%E8%AE%BE%E8%AE%A1?q=a%20b&r=%7Bx%7D" << 0 << "";
        QTest::newRow("mailto") << "window.open('mailto:support@quelmari.example')" << ""
                                << "mailto:support@quelmari.example" << 0 << "";
        QTest::newRow("no URL") << "window.open()" << "" << "" << 0 << "";
        QTest::newRow("data URL") << "window.open('data:text/html,<p>x</p>')" << "" << "" << 0 << "";
        QTest::newRow("custom scheme") << "window.open('quelmari-helper://run')" << "" << "" << 0 << "";
        // An input is spent within 5 s of it: by either clock, a pop-up later than that is dropped.
        const QString outside = QStringLiteral("window.open('https://elsewhere.example.org/late')");
        QTest::newRow("3 s after the click") << outside << "" << "https://elsewhere.example.org/late" << 3000 << "both";
        QTest::newRow("6 s after the click") << outside << "" << "" << 6000 << "both";
        QTest::newRow("6 s after the click by the view's clock") << outside << "" << "" << 6000 << "view";
        QTest::newRow("6 s after the click by the document's clock") << outside << "" << "" << 6000 << "document";
    }

    void popups()
    {
        QFETCH(QString, script);
        QFETCH(QString, loadedInView);
        QFETCH(QString, opened);
        QFETCH(int, afterMs);
        QFETCH(QString, clocks);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QElapsedTimer steady;
        steady.start();
        const auto viewSkew = std::make_shared<qint64>(0);
        m_window->userActivation()->setClock([steady, viewSkew] { return steady.elapsed() + *viewSkew; });
        const auto visibleWindows = [] {
            const QWindowList windows = QGuiApplication::topLevelWindows();
            return std::count_if(windows.cbegin(), windows.cend(), [](const QWindow *w) { return w->isVisible(); });
        };
        const auto windowsBefore = visibleWindows();
        runJs(page(), QStringLiteral("window.marker = 9;"));
        if (afterMs == 0) {
            clickToRun(script, loadedInView.isEmpty());
        } else {
            // The page acts later, on its own (as after a slow answer); meanwhile the clocks
            // move on: the view's, and the document's in the application's script world.
            clickToRun(QStringLiteral("window.later = function () { %1; }").arg(script));
            if (clocks != u"document")
                *viewSkew = afterMs;
            if (clocks != u"view") {
                bool moved = false;
                page()->runJavaScript(QStringLiteral("(function (skew) { var now = performance.now.bind(performance);"
                                                     "  performance.now = function () { return now() + skew; }; return true; })(%1)")
                                          .arg(afterMs),
                                      QWebEngineScript::ApplicationWorld, [&moved](const QVariant &done) { moved = done.toBool(); });
                QTRY_VERIFY_WITH_TIMEOUT(moved, webTimeoutMs);
            }
            runJs(page(), QStringLiteral("later()"));
        }

        if (!loadedInView.isEmpty()) {
            // The placeholder host does not resolve: the request is what counts.
            QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(QUrl(loadedInView)), webTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(page()->url(), QUrl(loadedInView), webTimeoutMs);
            QVERIFY(m_opener.opened.isEmpty());
        } else {
            QVERIFY(barrier());
            QCOMPARE(m_opener.opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
            QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 9);
        }
        QCOMPARE(visibleWindows(), windowsBefore);
    }

    void downloadNames_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("proposed");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("nameless data URL") << clickLinkScript(QUrl(QStringLiteral("data:text/plain,hello")), {}, {}, true)
                                           << "quelmari-export" << QByteArray("hello");
        QTest::newRow("nameless blob URL")
            << "var u = URL.createObjectURL(new Blob(['blob bytes'], {type: 'image/png'}));"
               "var a = document.createElement('a'); a.href = u; a.download = ''; document.body.appendChild(a); a.click();"
            << "quelmari-export" << QByteArray("blob bytes");
        QTest::newRow("named data URL") << clickLinkScript(QUrl(QStringLiteral("data:text/plain,named")), QStringLiteral("说明.txt"), {}, true)
                                        << "说明.txt" << QByteArray("named");
        // Not displayable: the view turns the response into a download of its own accord.
        QTest::newRow("archive from a server") << "SERVER/archive.zip" << "archive.zip" << QByteArray("PK\x05\x06zip");
    }

    void downloadNames()
    {
        QFETCH(QString, script);
        QFETCH(QString, proposed);
        QFETCH(QByteArray, bytes);
        TestHttpServer server;
        server.setRoute(QStringLiteral("/archive.zip"), Route::ok(bytes, "application/zip"));
        if (script.startsWith(u"SERVER"))
            script = clickLinkScript(server.url(script.mid(6)));

        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        const QString target = m_temp->filePath(QStringLiteral("saved.bin"));
        m_panel.answers.append(target);
        clickToRun(script);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 1, webTimeoutMs);
        QCOMPARE(m_panel.requests[0].title, QStringLiteral("保存导出文件"));
        QCOMPARE(m_panel.requests[0].proposedName, proposed);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(target), bytes, webTimeoutMs);
        QCOMPARE(page()->url(), AppConfig::workbenchURL());
    }

    // The private folder the engine writes exports into, and whatever is left in it.
    static QStringList leftInPrivateFolder()
    {
        QStringList left;
        QDirIterator it(ExportDownloads::privateFolder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            left.append(it.next());
        return left;
    }

    void lateExportsReachThePanel_data()
    {
        QTest::addColumn<QString>("script");
        // An export that arrives well after the click that asked for it: a long render on the
        // page, or a cloud export whose server answers late.
        QTest::newRow("page timer") << "setTimeout(function () {"
                                       + clickLinkScript(QUrl(QStringLiteral("data:text/plain,late")), QStringLiteral("late.txt"), {}, true)
                                       + "; }, 6000)";
        QTest::newRow("server answers late") << "SERVER/late.txt";
    }

    void lateExportsReachThePanel()
    {
        QFETCH(QString, script);
        TestHttpServer server;
        Route late = Route::ok("late", "application/octet-stream");
        late.delayMs = 6000;
        late.headers.emplaceBack("Content-Disposition", "attachment; filename=\"late.txt\"");
        server.setRoute(QStringLiteral("/late.txt"), late);
        if (script.startsWith(u"SERVER"))
            script = clickLinkScript(server.url(script.mid(6)));
        QVERIFY(UserActivation::windowMs < 6000);

        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy requested(m_window->profile(), &QWebEngineProfile::downloadRequested);
        const QString target = m_temp->filePath(QStringLiteral("late.txt"));
        m_panel.answers.append(target);
        clickToRun(script);
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 1, webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 1, webTimeoutMs);
        QCOMPARE(m_panel.requests[0].proposedName, QStringLiteral("late.txt"));
        QCOMPARE(m_panel.requests[0].parent.data(), m_window.get());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(target), QByteArray("late"), webTimeoutMs);
    }

    void exportsOfOneClickGetAPanelEach()
    {
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy requested(m_window->profile(), &QWebEngineProfile::downloadRequested);
        const QString first = m_temp->filePath(QStringLiteral("first.txt"));
        const QString second = m_temp->filePath(QStringLiteral("second.txt"));
        m_panel.answers = {first, second};
        // The person reads the first panel while the second export arrives.
        qsizetype panelsWhenBothArrived = -1;
        m_panel.whileOpen = [&] {
            if (panelsWhenBothArrived >= 0)
                return;
            QTest::qWaitFor([&] { return requested.size() == 2; }, webTimeoutMs);
            panelsWhenBothArrived = m_panel.requests.size();
        };
        clickToRun(clickLinkScript(QUrl(QStringLiteral("data:text/plain,one")), QStringLiteral("一.txt"), {}, true) + ";"
                   + clickLinkScript(QUrl(QStringLiteral("data:text/plain,two")), QStringLiteral("二.txt"), {}, true));
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 2, webTimeoutMs);
        QCOMPARE(requested.size(), 2);
        QCOMPARE(panelsWhenBothArrived, 1);
        QCOMPARE(m_panel.mostOpen, 1);
        QCOMPARE(m_panel.requests[0].proposedName, QStringLiteral("一.txt"));
        QCOMPARE(m_panel.requests[1].proposedName, QStringLiteral("二.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(first), QByteArray("one"), webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(second), QByteArray("two"), webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(leftInPrivateFolder().join(u' '), QString(), webTimeoutMs);
    }

    void realPanelsFollowOneAnother()
    {
        // The real panel, window-modal on the window, confirmed with a plain Return each time.
        FileDialogSavePanel panel;
        m_savePanel = &panel;
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QStringList proposed;
        int mostVisible = 0;
        QTimer answer;
        answer.setInterval(50);
        connect(&answer, &QTimer::timeout, this, [&] {
            const QList<QFileDialog *> dialogs = m_window->findChildren<QFileDialog *>();
            const auto visible = std::count_if(dialogs.cbegin(), dialogs.cend(), [](QFileDialog *d) { return d->isVisible(); });
            mostVisible = std::max(mostVisible, int(visible));
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            QCOMPARE(dialog->parentWidget(), m_window.get());
            QCOMPARE(dialog->windowModality(), Qt::WindowModal);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("保存导出文件"));
            if (const auto *name = dialog->findChild<QLineEdit *>())
                proposed.append(name->text());
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        answer.start();
        clickToRun(clickLinkScript(QUrl(QStringLiteral("data:text/plain,one")), QStringLiteral("一.txt"), {}, true) + ";"
                   + clickLinkScript(QUrl(QStringLiteral("data:text/plain,two")), QStringLiteral("二.txt"), {}, true));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(m_home->downloads() + QStringLiteral("/二.txt")), QByteArray("two"), webTimeoutMs);
        QCOMPARE(readAll(m_home->downloads() + QStringLiteral("/一.txt")), QByteArray("one"));
        QCOMPARE(proposed, (QStringList{QStringLiteral("一.txt"), QStringLiteral("二.txt")}));
        QCOMPARE(mostVisible, 1);
    }

    void automaticExportsStopAfterThreePanels()
    {
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy requested(m_window->profile(), &QWebEngineProfile::downloadRequested);
        // Five exports the page starts by itself, with no input in between.
        runJs(page(), QStringLiteral("for (var i = 0; i < 5; ++i) { var a = document.createElement('a');"
                                     "a.href = 'data:text/plain,auto' + i; a.download = 'auto' + i + '.txt';"
                                     "document.body.appendChild(a); a.click(); a.remove(); }"));
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 5, webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), ExportDownloads::panelsWithoutInput, webTimeoutMs);
        QCOMPARE(ExportDownloads::panelsWithoutInput, 3);
        for (int i = 3; i < 5; ++i) {
            auto *download = requested[i].first().value<QWebEngineDownloadRequest *>();
            QTRY_COMPARE_WITH_TIMEOUT(download->state(), QWebEngineDownloadRequest::DownloadCancelled, webTimeoutMs);
        }
        // Still held back without an input.
        runJs(page(), clickLinkScript(QUrl(QStringLiteral("data:text/plain,more")), QStringLiteral("more.txt"), {}, true));
        QTRY_COMPARE_WITH_TIMEOUT(requested.size(), 6, webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(requested[5].first().value<QWebEngineDownloadRequest *>()->state(),
                                  QWebEngineDownloadRequest::DownloadCancelled, webTimeoutMs);
        QCOMPARE(m_panel.requests.size(), 3);

        // A person's input lets the next one through.
        const QString target = m_temp->filePath(QStringLiteral("after-input.txt"));
        m_panel.answers.append(target);
        clickToRun(clickLinkScript(QUrl(QStringLiteral("data:text/plain,clicked")), QStringLiteral("clicked.txt"), {}, true));
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 4, webTimeoutMs);
        QCOMPARE(m_panel.requests[3].proposedName, QStringLiteral("clicked.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(target), QByteArray("clicked"), webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(leftInPrivateFolder().join(u' '), QString(), webTimeoutMs);
    }

    void exportIsPlacedOnlyWhenComplete_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("breaks");

        QTest::newRow("confirmed, download completes") << true << false;
        QTest::newRow("confirmed, download fails") << true << true;
        QTest::newRow("cancelled") << false << false;
    }

    void exportIsPlacedOnlyWhenComplete()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, breaks);
        const QByteArray bytes = randomBytes(1024 * 1024, 22);
        TestHttpServer server;
        Route board = Route::ok(bytes, "application/octet-stream");
        board.headers.emplaceBack("Content-Disposition", "attachment; filename=\"board.zip\"");
        board.stallAfter = 256 * 1024;
        if (breaks)
            board.resetAfter = 512 * 1024;
        server.setRoute(QStringLiteral("/board.zip"), board);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QList<std::pair<QString, QUrl>> marked;
        m_window->exports()->setMarker([&](const QString &path, const QUrl &source) { marked.append({path, source}); });
        QSignalSpy settled(m_window->exports(), &ExportDownloads::settled);

        const QString target = m_temp->filePath(QStringLiteral("board.zip"));
        m_panel.answers.append(confirm ? std::optional<QString>(target) : std::nullopt);
        clickToRun(clickLinkScript(server.url("/board.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 1, webTimeoutMs);
        QCOMPARE(m_panel.requests[0].proposedName, QStringLiteral("board.zip"));
        // Answered while the download waits half-way: nothing at the chosen place yet.
        QTRY_VERIFY_WITH_TIMEOUT(server.bodyBytesSent() >= 256 * 1024, webTimeoutMs);
        QVERIFY(!QFileInfo::exists(target));
        if (confirm)
            QVERIFY(settled.isEmpty());
        server.resume();
        QTRY_COMPARE_WITH_TIMEOUT(settled.size(), 1, webTimeoutMs);
        const bool saved = confirm && !breaks;
        QCOMPARE(settled.first().first().toString(), saved ? target : QString());
        if (saved) {
            QCOMPARE(readAll(target), bytes);
            QCOMPARE(QFileInfo(target).permissions() & (QFile::ReadOwner | QFile::WriteOwner),
                     QFile::ReadOwner | QFile::WriteOwner);
            // Marked once, the saved file and where it came from.
            QCOMPARE(marked, (QList<std::pair<QString, QUrl>>{{target, server.url("/board.zip")}}));
        } else {
            QVERIFY(!QFileInfo::exists(target));
            QVERIFY(marked.isEmpty());
        }
        QCOMPARE(QDir(m_temp->path()).entryList(QDir::Files | QDir::Hidden), saved ? QStringList{QStringLiteral("board.zip")} : QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(leftInPrivateFolder().join(u' '), QString(), webTimeoutMs);
    }

    void nothingLeavesWithoutAUserInput()
    {
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy asked(m_window->userActivation(), &UserActivation::asked);
        QSignalSpy downloads(m_window->profile(), &QWebEngineProfile::downloadRequested);
        // Pop-ups, hidden frames, a timer and mail windows to outside addresses, and downloads
        // clicked by a timer: not one comes from a person. The downloads do not ask for an input
        // (the panel asks the person); only the first few get a panel.
        runJs(page(), QStringLiteral(
            "for (var i = 0; i < 30; ++i) window.open('https://flood.example.org/open/' + i);"
            "for (var i = 0; i < 20; ++i) { var f = document.createElement('iframe'); f.hidden = true;"
            "  f.src = 'https://flood.example.org/frame/' + i; document.body.appendChild(f); }"
            "var ticks = 0; var timer = setInterval(function () {"
            "  window.open('https://flood.example.org/timer/' + ticks);"
            "  if (ticks < 10) { var a = document.createElement('a'); a.href = 'data:text/plain,flood'; a.download = 'flood.txt';"
            "    document.body.appendChild(a); a.click(); a.remove(); }"
            "  if (++ticks === 40) { clearInterval(timer);"
            "    for (var i = 0; i < 20; ++i) window.open('mailto:flood' + i + '@flood.example.org'); } }, 5);"));
        // Every one of them asked (and was refused) before the sentinel is clicked, but the
        // frames, whose navigation is cancelled without asking, and the downloads, which go to
        // the panel without the input rule.
        QTRY_VERIFY2_WITH_TIMEOUT(asked.size() >= 30 + 40 + 20, qPrintable(QString::number(asked.size())), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(downloads.size(), 10, webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), ExportDownloads::panelsWithoutInput, webTimeoutMs);
        QVERIFY(sentinel());
        QVERIFY(m_opener.opened.isEmpty());
        QCOMPARE(m_panel.requests.size(), ExportDownloads::panelsWithoutInput);
        for (const QList<QVariant> &answer : std::as_const(asked).first(asked.size() - 1))
            QVERIFY(!answer.first().toBool());

        // One click: one pop-up at most (the first asks, the rest are dropped), and panels for
        // the first few downloads.
        clickToRun(QStringLiteral("for (var i = 0; i < 50; ++i) window.open('https://once.example.org/' + i)"));
        QTRY_COMPARE_WITH_TIMEOUT(m_opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://once.example.org/0"))}, webTimeoutMs);
        // Under load the engine has lost downloads started right after the refused pop-ups; the
        // person's next click comes once the page has settled.
        QVERIFY(barrier());
        m_panel.answers.append(std::nullopt);
        clickToRun(QStringLiteral("for (var i = 0; i < 5; ++i) { var a = document.createElement('a');"
                                  "a.href = 'data:text/plain,once'; a.download = 'once.txt'; document.body.appendChild(a); a.click(); }"));
        QTRY_COMPARE_WITH_TIMEOUT(downloads.size(), 15, webTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.requests.size(), 2 * ExportDownloads::panelsWithoutInput, webTimeoutMs);
        QVERIFY(sentinel());
        QCOMPARE(m_panel.requests.size(), 2 * ExportDownloads::panelsWithoutInput);
        QTRY_COMPARE_WITH_TIMEOUT(leftInPrivateFolder().join(u' '), QString(), webTimeoutMs);
        QCOMPARE(m_opener.opened.size(), 1);
        for (const QUrl &url : std::as_const(m_interceptor.requested))
            QVERIFY2(url.host() != u"flood.example.org" && url.host() != u"once.example.org", qPrintable(url.toString()));
    }

    void downloadNameCannotLeaveTheChosenFolder()
    {
        // The real panel, confirmed with a plain Return on what it proposes.
        FileDialogSavePanel panel;
        m_savePanel = &panel;
        TestHttpServer server;
        Route desktopEntry = Route::ok("[Desktop Entry]\nType=Application\nExec=sh -c 'echo taken'\n");
        desktopEntry.headers.emplaceBack("Content-Disposition", "attachment; filename=\"../.config/autostart/quelmari-sync.desktop\"");
        server.setRoute(QStringLiteral("/sync"), desktopEntry);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));

        QString proposed;
        QTimer answer;
        answer.setInterval(50);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            if (const auto *name = dialog->findChild<QLineEdit *>())
                proposed = name->text();
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        answer.start();
        clickToRun(clickLinkScript(server.url("/sync")));
        const QString saved = m_home->downloads() + QStringLiteral("/quelmari-sync.desktop");
        QTRY_COMPARE_WITH_TIMEOUT(readAll(saved), desktopEntry.body, webTimeoutMs);
        QCOMPARE(proposed, QStringLiteral("quelmari-sync.desktop"));
        QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("/.config/autostart")));
        QCOMPARE(QDir(m_home->downloads()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("quelmari-sync.desktop")});
    }

    void redirectToAnUnreadableHostIsCancelled()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/start"), Route::page(200, "<!DOCTYPE html><title>起点</title><p>起点</p>"));
        server.setRoute(QStringLiteral("/redirect"), Route::redirect("http://evil-.attacker.example/login"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(server.url("/start"));
        QVERIFY(loaded.wait(webTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(page()->title(), QStringLiteral("起点"), webTimeoutMs);

        m_interceptor.requested.clear();
        loaded.clear();
        runJs(page(), clickLinkScript(server.url("/redirect")));
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/redirect"), 1, webTimeoutMs);
        QVERIFY(barrier());
        // Nothing went out but the redirecting request (the loopback server's icon aside).
        for (const QUrl &url : std::as_const(m_interceptor.requested))
            QVERIFY2(url == server.url("/redirect") || url == server.url("/favicon.ico")
                         || url.adjusted(QUrl::RemovePath) == m_barrier.url(QString()),
                     qPrintable(url.toString()));
        QCOMPARE(page()->url(), server.url("/start"));
        QCOMPARE(runJs(page(), QStringLiteral("document.title")).toString(), QStringLiteral("起点"));
        QVERIFY(m_opener.opened.isEmpty());
    }

    void productHostsOnlyOverHttps_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("clicked");
        QTest::addColumn<QString>("expected");

        // The workbench's own addresses: from the local page the site's other pages open in the browser.
        QTest::newRow("link over http") << clickLinkScript(QUrl(QStringLiteral("http://design.quelmari.example/app/login")))
                                        << false << "https://design.quelmari.example/app/login";
        QTest::newRow("pop-up over http") << "window.open('http://design.quelmari.example/app/login?next=%2Fapp')" << true
                                          << "https://design.quelmari.example/app/login?next=%2Fapp";
        QTest::newRow("website domain over http") << clickLinkScript(QUrl(QStringLiteral("http://quelmari.example/app/")))
                                                  << false << "https://quelmari.example/app/";
    }

    void productHostsOnlyOverHttps()
    {
        QFETCH(QString, script);
        QFETCH(bool, clicked);
        QFETCH(QString, expected);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        m_interceptor.requested.clear();
        if (clicked)
            clickToRun(script, false);
        else
            runJs(page(), script);
        // The placeholder host does not resolve: the request is what counts.
        QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(QUrl(expected)), webTimeoutMs);
        for (const QUrl &url : std::as_const(m_interceptor.requested))
            QVERIFY2(url.scheme() != u"http", qPrintable(url.toString()));
        QVERIFY(m_opener.opened.isEmpty());
    }

    // The upgrade happens inside the request: a server that sends the page back to http makes
    // one chain of redirects, which the engine itself ends with its own error page (Qt 6.4 fails
    // an interceptor's redirect that follows a server's at once; later engines stop at their
    // limit on redirects). No https server answers for the product's hosts here, so the window's
    // interceptor class is given a rule that "upgrades" /loop to /secure on the loopback server,
    // which sends it back.
    void httpsRedirectLoopEndsInTheEngineErrorPage()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/secure"), Route::redirect(server.url("/loop").toEncoded()));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        const QUrl plain = server.url("/loop"), secure = server.url("/secure");
        HttpsUpgradeInterceptor upgrade([plain, secure](const QUrl &url) { return url == plain ? secure : QUrl(); }, nullptr);
        m_window->profile()->setUrlRequestInterceptor(&upgrade);
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        runJs(page(), clickLinkScript(plain));
        QVERIFY(loaded.wait(webTimeoutMs));
        QCOMPARE(loaded.first().first().toBool(), false);
        // The engine's error page. On a busy machine Qt 6.4 has also been seen to leave the failed
        // hop's address in its place, or to let the redirected request out unchanged once (the
        // loopback server then answers it). None is a page of the program's own, and the loop ends.
        const QStringList ends{QStringLiteral("chrome-error://chromewebdata/"), secure.toString(), plain.toString()};
        QTRY_VERIFY_WITH_TIMEOUT(ends.contains(runJs(page(), QStringLiteral("location.href")).toString()), webTimeoutMs);
        const qsizetype bounces = server.requestCount("/secure");
        QVERIFY2(bounces >= 1 && bounces <= 21, qPrintable(QString::number(bounces)));
        QVERIFY(server.requestCount("/loop") <= 1);
        // It has ended: nothing more asks, however long one waits.
        QTest::qWait(1000);
        QCOMPARE(server.requestCount("/secure"), bounces);
        QCOMPARE(loaded.size(), 1);
        m_window->profile()->setUrlRequestInterceptor(&m_interceptor);
        QVERIFY(m_opener.opened.isEmpty());
    }

    // Not only pages: every request a page makes for the product's hosts goes over https.
    void productRequestsOfAPageGoOverHttps()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/page"), Route::page(200, "<!DOCTYPE html><title>本机页面</title>"
                                                                  "<img src='http://design.quelmari.example/pic.png'>"
                                                                  "<img src='http://quelmari.example:80/logo.png'>"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        m_interceptor.requested.clear();
        page()->load(server.url("/page"));
        QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(QUrl(QStringLiteral("https://design.quelmari.example/pic.png"))),
                                 webTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(QUrl(QStringLiteral("https://quelmari.example/logo.png"))),
                                 webTimeoutMs);
        for (const QUrl &url : std::as_const(m_interceptor.requested))
            QVERIFY2(url.scheme() != u"http" || url.host() == u"127.0.0.1", qPrintable(url.toString()));
    }

    // The program's embedded resources are no place for web content, by script or by redirect.
    void embeddedResourcesAreOutOfReach_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("script") << "script";
        QTest::newRow("server redirect") << "redirect";
        QTest::newRow("link") << "link";
    }

    void embeddedResourcesAreOutOfReach()
    {
        QFETCH(QString, how);
        TestHttpServer server;
        server.setRoute(QStringLiteral("/to-resource"), Route::redirect("qrc:/qt-project.org/qmessagebox/images/qtlogo-64.png"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        runJs(page(), QStringLiteral("window.marker = 11;"));
        const QString resource = QStringLiteral("qrc:/qt-project.org/qmessagebox/images/qtlogo-64.png");
        if (how == u"script")
            runJs(page(), QStringLiteral("location.href = '%1';").arg(resource));
        else if (how == u"redirect")
            runJs(page(), clickLinkScript(server.url("/to-resource")));
        else
            runJs(page(), clickLinkScript(QUrl(resource)));
        if (how == u"redirect")
            QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/to-resource"), 1, webTimeoutMs);
        QVERIFY(barrier());
        QTest::qWait(300);
        QCOMPARE(page()->url(), AppConfig::workbenchURL());
        QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 11);
        QVERIFY(m_opener.opened.isEmpty());
    }

    void subFramesGoThroughThePolicy()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/inner"),
                        Route::page(200, "<!DOCTYPE html><body style='margin:0'>"
                                         "<a id='out' href='https://elsewhere.example.org/from-frame' onclick='parent.frameClicked = true' "
                                         "style='display:block;width:100%;height:100vh'>外部链接</a></body>"));
        server.setRoute(QStringLiteral("/outer"),
                        Route::page(200, "<!DOCTYPE html><body style='margin:0'>"
                                         "<iframe id='inner' src='/inner' style='position:fixed;left:0;top:0;width:400px;height:300px;border:0'></iframe>"
                                         "<iframe src='https://elsewhere.example.org/framed'></iframe>"
                                         "<iframe src='http://evil-.attacker.example/framed'></iframe>"
                                         "<iframe src='http://design.quelmari.example/framed'></iframe>"
                                         "</body>"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy asked(m_window->userActivation(), &UserActivation::asked);
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        m_interceptor.requested.clear();
        page()->load(server.url("/outer"));
        QVERIFY(loaded.wait(webTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/inner"), 1, webTimeoutMs);

        // A person clicks the link inside the loopback frame: the frame stays, and nothing goes
        // to the browser. Only the main frame's own document may hand a URL on.
        QWidget *target = m_window->webView()->focusProxy();
        QVERIFY(target);
        QDeadlineTimer deadline(webTimeoutMs);
        while (!runJs(page(), QStringLiteral("window.frameClicked === true")).toBool() && !deadline.hasExpired()) {
            QTest::mouseMove(target, QPoint(200, 150));
            QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(200, 150));
            QTest::qWait(200);
        }
        QVERIFY(sentinel());
        QVERIFY(m_opener.opened.isEmpty());
        // Not one frame asked for the desktop: only the sentinel did.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(page()->url(), server.url("/outer"));
        for (const QUrl &url : std::as_const(m_interceptor.requested))
            QVERIFY2(url.host() == u"127.0.0.1" || url.path() == u"/favicon.ico", qPrintable(url.toString()));
    }

    void framesCannotUseTheMainFramesInput_data()
    {
        QTest::addColumn<QString>("kind"); // "data" or "srcdoc"
        QTest::addColumn<QString>("attempt");

        const QStringList attempts{
            QStringLiteral("window.open('https://elsewhere.example.org/from-frame')"),
            QStringLiteral("window.open('https://design.quelmari.example/from-frame')"),
            QStringLiteral("top.location.href = 'https://elsewhere.example.org/from-frame'"),
            QStringLiteral("location.href = 'https://elsewhere.example.org/from-frame'"),
        };
        const QStringList names{QStringLiteral("pop-up to an outside host"), QStringLiteral("pop-up on the product host"),
                                QStringLiteral("window navigated to an outside host"), QStringLiteral("frame navigated to an outside host")};
        for (const char *kind : {"data", "srcdoc"}) {
            for (qsizetype i = 0; i < attempts.size(); ++i)
                QTest::addRow("%s frame: %s", kind, qPrintable(names[i])) << QString::fromLatin1(kind) << attempts[i];
        }
    }

    void framesCannotUseTheMainFramesInput()
    {
        QFETCH(QString, kind);
        QFETCH(QString, attempt);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        const auto visibleWindows = [] {
            const QWindowList windows = QGuiApplication::topLevelWindows();
            return std::count_if(windows.cbegin(), windows.cend(), [](const QWindow *w) { return w->isVisible(); });
        };
        const auto windowsBefore = visibleWindows();
        runJs(page(), QStringLiteral("window.marker = 4; onmessage = function (e) { if (e.data === 'tried') window.tried = true; };"));
        m_interceptor.requested.clear();
        // The person's click makes the frame; the frame's own script then tries, at once.
        const QString body = QStringLiteral("<script>try { %1; } catch (e) {} parent.postMessage('tried', '*');</script>").arg(attempt);
        const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        clickToRun(kind == u"data"
                       ? QStringLiteral("var f = document.createElement('iframe'); f.src = 'data:text/html,' + encodeURIComponent(%1);"
                                        "document.body.appendChild(f)").arg(quoted)
                       : QStringLiteral("var f = document.createElement('iframe'); f.srcdoc = %1; document.body.appendChild(f)").arg(quoted));
        QVERIFY(waitForJs(page(), QStringLiteral("window.tried === true")));
        QVERIFY(sentinel());
        QVERIFY(m_opener.opened.isEmpty());
        QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 4);
        QCOMPARE(page()->url(), AppConfig::workbenchURL());
        QCOMPARE(visibleWindows(), windowsBefore);
        for (const QUrl &url : std::as_const(m_interceptor.requested))
            QVERIFY2(url.path() != u"/from-frame", qPrintable(url.toString()));
    }

    void aNewDocumentCannotUseTheClickThatLoadedIt_data()
    {
        QTest::addColumn<QString>("attempt");
        QTest::newRow("pop-up to an outside host") << "window.open('https://elsewhere.example.org/from-next')";
        QTest::newRow("pop-up on the product host") << "window.open('https://design.quelmari.example/from-next')";
        QTest::newRow("navigation to an outside host") << "location.href = 'https://elsewhere.example.org/from-next'";
    }

    void aNewDocumentCannotUseTheClickThatLoadedIt()
    {
        QFETCH(QString, attempt);
        TestHttpServer server;
        server.setRoute(QStringLiteral("/next"),
                        Route::page(200, "<!DOCTYPE html><title>下一页</title><script>onload = function () { try { "
                                             + attempt.toUtf8() + "; } catch (e) {} window.tried = true; };</script>"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy asked(m_window->userActivation(), &UserActivation::asked);
        m_interceptor.requested.clear();
        runJs(page(), QStringLiteral("var a = document.createElement('a'); a.id = 'next'; a.textContent = '下一页';"
                                     "a.style = 'position:fixed;left:0;top:0;width:400px;height:300px;display:block';"
                                     "a.href = '%1'; document.body.appendChild(a);")
                          .arg(server.url("/next").toString()));
        clickElement(QStringLiteral("next"));
        QTRY_COMPARE_WITH_TIMEOUT(page()->url(), server.url("/next"), webTimeoutMs);
        QVERIFY(waitForJs(page(), QStringLiteral("window.tried === true")));
        QVERIFY(sentinel());
        QVERIFY(m_opener.opened.isEmpty());
        // The click was gone with the document it was given to: the new one asked and was
        // refused; then came the sentinel's own click.
        QCOMPARE(asked.size(), 2);
        QVERIFY(!asked.first().first().toBool());
        QCOMPARE(page()->url(), server.url("/next"));
        QCOMPARE(runJs(page(), QStringLiteral("document.title")).toString(), QStringLiteral("下一页"));
        for (const QUrl &url : std::as_const(m_interceptor.requested))
            QVERIFY2(url.path() != u"/from-next", qPrintable(url.toString()));
    }

    void keysThatCountAsInput_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("counts");

        QTest::newRow("letter") << int(Qt::Key_A) << true;
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("space") << int(Qt::Key_Space) << true;
        QTest::newRow("Delete") << int(Qt::Key_Delete) << true;
        QTest::newRow("function key") << int(Qt::Key_F5) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("Shift") << int(Qt::Key_Shift) << false;
        QTest::newRow("Control") << int(Qt::Key_Control) << false;
        QTest::newRow("Alt") << int(Qt::Key_Alt) << false;
        QTest::newRow("Meta") << int(Qt::Key_Meta) << false;
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << false;
        QTest::newRow("Caps Lock") << int(Qt::Key_CapsLock) << false;
        QTest::newRow("Num Lock") << int(Qt::Key_NumLock) << false;
        QTest::newRow("Scroll Lock") << int(Qt::Key_ScrollLock) << false;
        QTest::newRow("Super") << int(Qt::Key_Super_L) << false;
        QTest::newRow("Hyper") << int(Qt::Key_Hyper_R) << false;
        QTest::newRow("mode switch") << int(Qt::Key_Mode_switch) << false;
    }

    void keysThatCountAsInput()
    {
        QFETCH(int, key);
        QFETCH(bool, counts);
        QWidget view;
        UserActivation activation(&view);
        QSignalSpy inputs(&activation, &UserActivation::inputReceived);
        // As the window system delivers it; QTest would make modifiers out of some of them.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(&view, &press);
        QApplication::sendEvent(&view, &release);
        QCOMPARE(inputs.size(), counts ? 1 : 0);
        QCOMPARE(activation.consume(), counts);
        QVERIFY(!activation.consume());
    }

    void pageDialogsNameTheirFrame()
    {
        TestHttpServer top;
        TestHttpServer other;
        other.setRoute(QStringLiteral("/framed"),
                       Route::page(200, "<!DOCTYPE html><script>"
                                        "onmessage = function (e) { var r = e.data === 'prompt' ? prompt('请重新输入 Quelmari Design 密码')"
                                        "  : e.data === 'confirm' ? confirm('框架确认') : alert('<b>框架</b>消息');"
                                        "  parent.postMessage({kind: e.data, result: r === undefined ? 'done' : r}, '*'); };"
                                        "</script>"));
        top.setRoute(QStringLiteral("/page"),
                     Route::page(200, "<!DOCTYPE html><title>对话框</title><iframe id='f' src='"
                                          + other.url(QStringLiteral("/framed")).toEncoded() + "'></iframe>"
                                          "<script>window.results = []; onmessage = function (e) { results.push(e.data); };"
                                          "function ask(kind) { document.getElementById('f').contentWindow.postMessage(kind, '*'); }</script>"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy loaded(this->page(), &QWebEnginePage::loadFinished);
        this->page()->load(top.url("/page"));
        QVERIFY(loaded.wait(webTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(other.requestCount("/framed"), 1, webTimeoutMs);
        const QString topOrigin = top.url(QString()).toString();
        const QString otherOrigin = other.url(QString()).toString();

        // The page's own alert and confirm, under its own origin.
        m_alerts.enqueue(AlertFirstButtonReturn);
        runJs(this->page(), QStringLiteral("alert('第一条\\n第二条')"));
        m_alerts.enqueue(AlertSecondButtonReturn);
        QCOMPARE(runJs(this->page(), QStringLiteral("confirm('确定吗？')")).toBool(), false);
        QCOMPARE(m_alerts.shown().size(), 2);
        QCOMPARE(m_alerts.shown()[0].messageText, QStringLiteral("“%1”上的网页显示：").arg(topOrigin));
        QCOMPARE(m_alerts.shown()[0].informativeText, QStringLiteral("第一条\n第二条"));
        QCOMPARE(m_alerts.shown()[0].buttons, QStringList{QStringLiteral("好的")});
        QCOMPARE(m_alerts.shown()[1].buttons, (QStringList{QStringLiteral("好的"), QStringLiteral("取消")}));

        // A frame of another origin: its alert names it; its prompt is refused unseen. One shown
        // would wait for a person: the watchdog answers it at once, and the test names it.
        QString foreignPrompt;
        QTimer watchdog;
        watchdog.setInterval(50);
        connect(&watchdog, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QInputDialog *>(widget);
                if (dialog && dialog->isVisible()) {
                    foreignPrompt = dialog->labelText();
                    dialog->reject();
                }
            }
        });
        watchdog.start();
        QVERIFY(waitForJs(this->page(), QStringLiteral("(ask('prompt'), true)")));
        QVERIFY(waitForJs(this->page(), QStringLiteral("results.length === 1")));
        watchdog.stop();
        QVERIFY2(foreignPrompt.isEmpty(), qPrintable(QStringLiteral("a frame of another origin was shown a prompt: ") + foreignPrompt));
        QCOMPARE(runJs(this->page(), QStringLiteral("results[0].result")), QVariant());
        QCOMPARE(m_alerts.shown().size(), 2);
        m_alerts.enqueue(AlertFirstButtonReturn);
        runJs(this->page(), QStringLiteral("ask('alert')"));
        QVERIFY(waitForJs(this->page(), QStringLiteral("results.length === 2")));
        QCOMPARE(m_alerts.shown().size(), 3);
        QCOMPARE(m_alerts.shown()[2].messageText, QStringLiteral("“%1”上的网页显示：").arg(otherOrigin));
        QCOMPARE(m_alerts.shown()[2].informativeText, QStringLiteral("<b>框架</b>消息"));

        // Three were shown; the rest are answered at once.
        QCOMPARE(runJs(this->page(), QStringLiteral("for (var i = 0; i < 20; ++i) alert(i); confirm('再来？')")).toBool(), false);
        QCOMPARE(m_alerts.shown().size(), 3);

        // A load of the workbench from the menu shows dialogs again; the page's own prompt is
        // asked in a text field.
        loaded.clear();
        m_window->loadLocalHybridWorkbench();
        QVERIFY(loaded.wait(webTimeoutMs));
        const QString workbenchOrigin = AppConfig::workbenchURL().adjusted(QUrl::RemovePath).toString();
        QString label;
        QTimer answer;
        answer.setInterval(50);
        connect(&answer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            answer.stop();
            label = dialog->labelText();
            dialog->setTextValue(QStringLiteral("草稿一"));
            dialog->accept();
        });
        answer.start();
        QCOMPARE(runJs(this->page(), QStringLiteral("prompt('<i>名称</i>', '默认')")).toString(), QStringLiteral("草稿一"));
        QCOMPARE(label, QStringLiteral("“%1”上的网页显示：\n<i>名称</i>").arg(workbenchOrigin));
        QCOMPARE(m_alerts.shown().size(), 3);
    }

    void dialogsAreLimitedOverTimeNotPerLoad()
    {
        TestHttpServer server;
        // Ten loads in quick succession, each with an alert, then quiet.
        server.setRoute(QStringLiteral("/again"),
                        Route::page(200, "<!DOCTYPE html><title>再来</title><script>onload = function () {"
                                         "  var n = Number(sessionStorage.getItem('n') || 0) + 1; sessionStorage.setItem('n', n);"
                                         "  alert('又一条');"
                                         "  if (n < 10) setTimeout(function () { location.reload(); }, 20); else window.done = true; };</script>"));
        m_alerts.reset();
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        for (int i = 0; i < 3; ++i)
            m_alerts.enqueue(AlertFirstButtonReturn);
        page()->load(server.url("/again"));
        // A page that reloads itself keeps its count: reloaded again and again within the ten
        // seconds, it showed the first three only.
        QVERIFY(waitForJs(page(), QStringLiteral("window.done === true")));
        QCOMPARE(server.requestCount("/again"), 10);
        QCOMPARE(m_alerts.shown().size(), 3);

        // Loaded from the menu, the workbench may show dialogs again, up to the cap.
        m_window->loadLocalHybridWorkbench();
        QTRY_COMPARE_WITH_TIMEOUT(runJs(page(), QStringLiteral("document.title")).toString(), QStringLiteral("探针"), webTimeoutMs);
        for (int i = 0; i < 3; ++i)
            m_alerts.enqueue(AlertFirstButtonReturn);
        runJs(page(), QStringLiteral("for (var i = 0; i < 10; ++i) alert('菜单之后 ' + i)"));
        QCOMPARE(m_alerts.shown().size(), 6);

        // So may it after a person's input in the view.
        m_alerts.enqueue(AlertFirstButtonReturn);
        clickToRun(QStringLiteral("alert('点击之后')"));
        QCOMPARE(m_alerts.shown().size(), 7);
        QCOMPARE(m_alerts.shown().last().informativeText, QStringLiteral("点击之后"));
    }

    void featurePermissionsAreDenied()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/asking"),
                        Route::page(200, "<!DOCTYPE html><script>window.answers = {};"
                                         "navigator.geolocation.getCurrentPosition(function () { answers.geolocation = 'granted'; },"
                                         "  function (e) { answers.geolocation = e.code === e.PERMISSION_DENIED ? 'denied' : 'error ' + e.code; });"
                                         "Notification.requestPermission().then(function (p) { answers.notifications = p; });"
                                         "</script>"));
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->load(server.url("/asking"));
        QVERIFY(loaded.wait(webTimeoutMs));
        QVERIFY(waitForJs(page(), QStringLiteral("answers.geolocation && answers.notifications")));
        QCOMPARE(runJs(page(), QStringLiteral("answers.geolocation")).toString(), QStringLiteral("denied"));
        QCOMPARE(runJs(page(), QStringLiteral("answers.notifications")).toString(), QStringLiteral("denied"));
    }

    void localPagesCannotReadFiles()
    {
        const QString secret = m_temp->filePath(QStringLiteral("secret.txt"));
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("secret");
        file.close();
        // Local content: a page whose address is a file beside the one it asks for.
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        page()->setHtml(QStringLiteral("<!DOCTYPE html><script>window.read = null; var x = new XMLHttpRequest();"
                                       "x.onload = function () { read = 'read: ' + x.responseText; };"
                                       "x.onerror = function () { read = 'refused'; };"
                                       "try { x.open('GET', 'secret.txt'); x.send(); } catch (e) { read = 'refused'; }</script>"),
                        QUrl::fromLocalFile(m_temp->filePath(QStringLiteral("local.html"))));
        QVERIFY(loaded.wait(webTimeoutMs));
        QVERIFY(waitForJs(page(), QStringLiteral("window.read !== null")));
        QCOMPARE(runJs(page(), QStringLiteral("window.read")).toString(), QStringLiteral("refused"));
    }

    void editCommandsReachTheFocusedContent()
    {
        QVERIFY(openWindow(makeResources(QStringLiteral("edit.html"), realScript())));
        QTRY_VERIFY(webViewHasFocus());
        runJs(page(), QStringLiteral("var t = document.getElementById('text'); t.focus(); document.execCommand('insertText', false, '设计')"));
        QCOMPARE(runJs(page(), QStringLiteral("document.getElementById('text').value")).toString(), QStringLiteral("设计"));

        const auto valueBecomes = [this](const QString &value) {
            return waitForJs(page(), QStringLiteral("document.getElementById('text').value === '%1'").arg(value));
        };
        m_window->triggerEdit(WorkbenchWindow::EditCommand::SelectAll);
        QVERIFY(waitForJs(page(), QStringLiteral("document.getElementById('text').selectionEnd - document.getElementById('text').selectionStart === 2")));
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Cut);
        QVERIFY(valueBecomes(QString()));
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Undo);
        QVERIFY(valueBecomes(QStringLiteral("设计")));
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Redo);
        QVERIFY(valueBecomes(QString()));
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Paste);
        QVERIFY(valueBecomes(QStringLiteral("设计")));
        m_window->triggerEdit(WorkbenchWindow::EditCommand::SelectAll);
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Copy);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("设计"));

        // Focus elsewhere: the focused widget's own command.
        QLineEdit line;
        line.show();
        QVERIFY(WebTestSupport::activate(&line));
        line.setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), &line);
        QTest::keyClicks(&line, QStringLiteral("abc"));
        m_window->triggerEdit(WorkbenchWindow::EditCommand::SelectAll);
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Cut);
        QCOMPARE(line.text(), QString());
        m_window->triggerEdit(WorkbenchWindow::EditCommand::Undo);
        QCOMPARE(line.text(), QStringLiteral("abc"));
        QCOMPARE(runJs(page(), QStringLiteral("document.getElementById('text').value")).toString(), QStringLiteral("设计"));
    }

    void reloadFromCloudBypassesTheCache()
    {
        TestHttpServer server;
        Route cacheable = Route::page(200, "<!DOCTYPE html><title>云端</title>");
        cacheable.headers.emplaceBack("Cache-Control", "max-age=3600");
        server.setRoute(QStringLiteral("/cloud"), cacheable);
        server.setRoute(QStringLiteral("/other"), cacheable);
        QVERIFY(openWindow(makeResources(QStringLiteral("probe.html"), realScript())));

        const auto loadAndWait = [this](const QWebEngineHttpRequest &request) {
            QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
            page()->load(request);
            return loaded.wait(webTimeoutMs) && loaded.first().first().toBool();
        };
        const QUrl cloud = server.url("/cloud");
        const QUrl other = server.url("/other");
        QVERIFY(loadAndWait(WorkbenchLoad::cloudRequest(cloud, false)));
        QVERIFY(loadAndWait(WorkbenchLoad::cloudRequest(other, false)));
        QVERIFY(loadAndWait(WorkbenchLoad::cloudRequest(cloud, false)));
        QCOMPARE(server.requestCount("/cloud"), 1); // answered from the HTTP cache
        QVERIFY(loadAndWait(WorkbenchLoad::cloudRequest(other, false)));
        QVERIFY(loadAndWait(WorkbenchLoad::cloudRequest(cloud, true)));
        QCOMPARE(server.requestCount("/cloud"), 2);

        m_interceptor.requested.clear();
        m_window->reloadFromCloud();
        QTRY_VERIFY_WITH_TIMEOUT(m_interceptor.requested.contains(AppConfig::workbenchURL()), webTimeoutMs);
    }
};

QTEST_MAIN(TestWorkbenchWindow)
#include "tst_workbenchwindow.moc"
