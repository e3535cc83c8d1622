#include "IsolatedHome.h"
#include "RecordingUrlOpener.h"
#include "ScriptedSavePanel.h"
#include "TestPlatform.h"
#include "TestHttpServer.h"
#include "WebTestSupport.h"
#include "core/Alert.h"
#include "core/AppConfig.h"
#include "app/AppDelegate.h"
#include "ui/MessageBoxAlertPresenter.h"
#include "workbench/HttpCacheClearing.h"
#include "workbench/WorkbenchWindow.h"
#include "workbench/RenderingChoice.h"

#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QProcess>
#include <QSettings>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

using WebTestSupport::runJs;
using WebTestSupport::waitForJs;

namespace {
constexpr int webTimeoutMs = 15000;
}

// Answers every alert with its first button and notes, at that moment, whether the profile's
// HTTP cache still holds the entries it had before the clearing began.
class NoticeRecorder final : public AlertPresenter
{
public:
    QList<AlertRequest> shown;
    QList<bool> cacheClearedAtNotice;
    QString cacheFolder;
    HttpCacheClearing::Snapshot before;

    AlertResponse run(const AlertRequest &request) override
    {
        shown.append(request);
        cacheClearedAtNotice.append(HttpCacheClearing::cleared(before, HttpCacheClearing::entries(cacheFolder)));
        return {};
    }
};

// The executable lies in a bundle of its own (version 2.5.1) with the engine files, so the
// delegate finds everything where the application does.
class TestWorkbenchCommands : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<QSettings> m_settings;
    NoticeRecorder m_alerts;
    RecordingUrlOpener m_opener;
    ScriptedSavePanel m_panel;
    LoopbackOnlyInterceptor m_interceptor;
    TestHttpServer m_deadProxy;
    std::unique_ptr<AppDelegate> m_delegate;

    QWebEnginePage *page() const { return m_delegate->window()->webView()->page(); }
    int objectCount() { return runJs(page(), QStringLiteral("workbench.canvas.getObjects().length")).toInt(); }

    bool launch(AlertPresenter *alerts = nullptr)
    {
        m_delegate = std::make_unique<AppDelegate>(
            Services{alerts ? alerts : &m_alerts, &m_opener, &m_panel, m_settings.get()});
        m_delegate->applicationDidFinishLaunching();
        WorkbenchWindow *window = m_delegate->window();
        if (!window)
            return false;
        window->profile()->setUrlRequestInterceptor(&m_interceptor);
        return WebTestSupport::activate(window)
            && waitForJs(page(), QStringLiteral("window.workbench && workbench.ready"), webTimeoutMs);
    }

    static bool pressKeys(const QString &keys)
    {
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}) == 0;
    }

    static bool clickAt(QPoint global)
    {
        return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                                             QString::number(global.y()), QStringLiteral("click"),
                                                             QStringLiteral("1")})
            == 0;
    }

    static QAction *actionTitled(const QList<QAction *> &actions, const QString &title)
    {
        for (QAction *action : actions) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    // Opens a menu of the window's menu bar and chooses an item with the real pointer.
    bool chooseFromMenu(const QString &menuTitle, const QString &itemTitle)
    {
        QMenuBar *bar = m_delegate->mainMenu();
        QAction *menuAction = actionTitled(bar->actions(), menuTitle);
        if (!menuAction || !menuAction->menu())
            return false;
        QMenu *menu = menuAction->menu();
        if (!clickAt(bar->mapToGlobal(bar->actionGeometry(menuAction).center()))
            || !QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000))
            return false;
        QAction *item = actionTitled(menu->actions(), itemTitle);
        return item && clickAt(menu->mapToGlobal(menu->actionGeometry(item).center()))
            && QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000);
    }

private slots:
    void initTestCase()
    {
        RenderingChoice::chooseForThisMachine(); // as main() does before the first web view
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_deadProxy.port()));
        QVERIFY(QFile::exists(Bundle::resourcesPath() + QStringLiteral("/web/index.html")));
        QCOMPARE(AppConfig::currentVersion(), QStringLiteral("2.5.1"));
    }

    void init()
    {
        m_home = std::make_unique<IsolatedHome>();
        m_settings = std::make_unique<QSettings>(m_home->settingsFile(), QSettings::IniFormat);
        m_alerts.shown.clear();
        m_alerts.cacheClearedAtNotice.clear();
        m_opener.opened.clear();
    }

    void cleanup()
    {
        m_delegate.reset();
        m_settings.reset();
        m_home.reset();
    }

    void aboutBox()
    {
        AppDelegate delegate(Services{&m_alerts, &m_opener, &m_panel, m_settings.get()});
        delegate.showAbout();
        QCOMPARE(m_alerts.shown.size(), 1);
        const AlertRequest &about = m_alerts.shown[0];
        QCOMPARE(about.messageText, QStringLiteral("Quelmari Design v2.5.1"));
        QCOMPARE(about.informativeText, QStringLiteral("QUEL MARI 系列设计知识库桌面客户端\n"
                                                       "官网：https://design.quelmari.example\n"
                                                       "支持自动检测版本更新与安装包自动清理。"));
        QCOMPARE(about.style, AlertStyle::PlatformDefault);
        QCOMPARE(about.buttons, QStringList{QStringLiteral("好的")});
        QVERIFY(!about.activateApplication);
        QVERIFY(!about.checkboxTitle);
    }

    void openWebsite()
    {
        AppDelegate delegate(Services{&m_alerts, &m_opener, &m_panel, m_settings.get()});
        delegate.openWebsite();
        QCOMPARE(m_opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://design.quelmari.example"))});
    }

    void launchShowsTheLocalWorkbench()
    {
        QVERIFY(launch());
        WorkbenchWindow *window = m_delegate->window();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Quelmari Design v2.5.1"));
        QCOMPARE(page()->url(), AppConfig::workbenchURL());
        QVERIFY(runJs(page(), QStringLiteral("navigator.userAgent")).toString().endsWith(u") QuelmariDesign/2.5.1"));
        QVERIFY(!m_interceptor.requested.contains(AppConfig::workbenchURL()));
    }

    void clearLocalCacheKeepsDraftAndLogin()
    {
        QVERIFY(launch());
        QWebEngineProfile *profile = m_delegate->window()->profile();

        // Something in the engine's HTTP cache: a page and an image from a loopback server.
        TestHttpServer server;
        TestHttpServer::Route image = TestHttpServer::Route::ok(QByteArray(4096, 'p'), "image/png");
        image.headers.emplaceBack("Cache-Control", "max-age=3600");
        server.setRoute(QStringLiteral("/image.png"), image);
        TestHttpServer::Route cachedPage = TestHttpServer::Route::page(200, "<!DOCTYPE html><img src=\"/image.png\">");
        cachedPage.headers.emplaceBack("Cache-Control", "max-age=3600");
        server.setRoute(QStringLiteral("/cached"), cachedPage);
        page()->load(server.url("/cached"));
        const QString folder = HttpCacheClearing::cacheFolder(profile);
        QTRY_VERIFY_WITH_TIMEOUT(HttpCacheClearing::entries(folder).size() >= 2, webTimeoutMs);

        // Back on the workbench: a draft and a login.
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        m_delegate->goHome();
        QVERIFY(loaded.wait(webTimeoutMs));
        QVERIFY(waitForJs(page(), QStringLiteral("window.workbench && workbench.ready")));
        runJs(page(), QStringLiteral("workbench.addRect(); document.cookie = 'login=yes; max-age=86400; path=/';"
                                     "window.marker = 5;"));

        // And something in the application's own disk cache.
        auto *appCache = qobject_cast<QNetworkDiskCache *>(m_delegate->network()->cache());
        QVERIFY(appCache);
        QNetworkCacheMetaData meta;
        meta.setUrl(QUrl(QStringLiteral("https://design.quelmari.example/releases/latest.json")));
        meta.setSaveToDisk(true);
        QIODevice *entry = appCache->prepare(meta);
        QVERIFY(entry);
        entry->write("{}");
        appCache->insert(entry);
        QVERIFY(appCache->metaData(meta.url()).isValid());

        m_alerts.cacheFolder = folder;
        m_alerts.before = HttpCacheClearing::entries(folder);
        m_delegate->clearLocalCache();
        m_delegate->clearLocalCache();
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.shown.size(), 2, webTimeoutMs);
        for (const AlertRequest &notice : std::as_const(m_alerts.shown)) {
            QCOMPARE(notice.messageText, QStringLiteral("本地资源缓存已清空"));
            QCOMPARE(notice.informativeText,
                     QStringLiteral("账号登录态与本地草稿已保留，图片与静态资源将在下次浏览时重新缓存。"));
            QCOMPARE(notice.style, AlertStyle::PlatformDefault);
            QCOMPARE(notice.buttons, QStringList{QStringLiteral("好的")});
            QVERIFY(!notice.activateApplication);
        }
        QCOMPARE(m_alerts.cacheClearedAtNotice, (QList<bool>{true, true}));

        QVERIFY(!appCache->metaData(meta.url()).isValid());
        QVERIFY(QFileInfo(AppConfig::cacheRoot() + QStringLiteral("/webcache")).isDir());
        // Not reloaded, and the draft and the login are still there, also for a fresh page.
        QCOMPARE(runJs(page(), QStringLiteral("window.marker")).toInt(), 5);
        QSignalSpy reloaded(page(), &QWebEnginePage::loadFinished);
        m_delegate->reloadPage();
        QVERIFY(reloaded.wait(webTimeoutMs));
        QVERIFY(waitForJs(page(), QStringLiteral("window.workbench && workbench.ready")));
        QCOMPARE(objectCount(), 1);
        QCOMPARE(runJs(page(), QStringLiteral("document.cookie")).toString(), QStringLiteral("login=yes"));
    }

    void editKeysReachThePageBeforeTheMenu()
    {
        QVERIFY(launch());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addEllipse(); window.marker = 3;"));
        QCOMPARE(objectCount(), 2);
        m_delegate->window()->webView()->setFocus();
        QTRY_VERIFY(m_delegate->window()->webView()->isAncestorOf(QApplication::focusWidget()));

        // The canvas is no text field: the page's own history answers the keys.
        QVERIFY(pressKeys(QStringLiteral("ctrl+z")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 1")));
        QVERIFY(pressKeys(QStringLiteral("ctrl+shift+z")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2")));
        QVERIFY(pressKeys(QStringLiteral("ctrl+a")));
        QVERIFY(pressKeys(QStringLiteral("ctrl+c")));
        QVERIFY(pressKeys(QStringLiteral("ctrl+v")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 4")));

        // Other shortcuts still belong to the menu: Ctrl+R loads the engine page again.
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        QVERIFY(pressKeys(QStringLiteral("ctrl+r")));
        QVERIFY(loaded.wait(webTimeoutMs));
        QVERIFY(waitForJs(page(), QStringLiteral("window.workbench && workbench.ready && window.marker === undefined")));
        QCOMPARE(objectCount(), 4);
    }

    void editMenuChosenWithTheMouseActsOnTheDrawing()
    {
        QVERIFY(launch());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addEllipse(); workbench.canvas.discardActiveObject();"));
        QCOMPARE(objectCount(), 2);
        m_delegate->window()->webView()->setFocus();
        QTRY_VERIFY(m_delegate->window()->webView()->isAncestorOf(QApplication::focusWidget()));

        QVERIFY(chooseFromMenu(QStringLiteral("编辑"), QStringLiteral("撤销")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 1")));
        QVERIFY(chooseFromMenu(QStringLiteral("编辑"), QStringLiteral("重做")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2")));
        QVERIFY(chooseFromMenu(QStringLiteral("编辑"), QStringLiteral("全选")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getActiveObjects().length === 2")));
        // Copy and paste keep working the same way.
        QVERIFY(chooseFromMenu(QStringLiteral("编辑"), QStringLiteral("复制")));
        QVERIFY(chooseFromMenu(QStringLiteral("编辑"), QStringLiteral("粘贴")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 4")));
        // One step each: a single undo takes back the paste only.
        QVERIFY(chooseFromMenu(QStringLiteral("编辑"), QStringLiteral("撤销")));
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2")));
        QTest::qWait(300);
        QCOMPARE(objectCount(), 2);
    }

    // On macOS the menu stays reachable while a save panel or an alert is the key window; Qt then
    // has no focus widget and the command would fall through to the page behind it.
    void undoAndRedoWaitWhileAnotherWindowIsActive()
    {
        QVERIFY(launch());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.addEllipse(); workbench.canvas.discardActiveObject();"));
        QCOMPARE(objectCount(), 2);
        QMenu *edit = actionTitled(m_delegate->mainMenu()->actions(), QStringLiteral("编辑"))->menu();
        QAction *undo = actionTitled(edit->actions(), QStringLiteral("撤销"));
        QAction *redo = actionTitled(edit->actions(), QStringLiteral("重做"));
        QVERIFY(undo && redo);
        undo->trigger();
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 1")));

        // A window with nothing to focus, as a native panel looks to Qt.
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        other.resize(320, 200);
        other.show();
        QVERIFY(WebTestSupport::activate(&other));
        QVERIFY(!m_delegate->window()->isActiveWindow());
        QVERIFY(!QApplication::focusWidget() || QApplication::focusWidget()->window() == &other);
        undo->trigger();
        redo->trigger();
        redo->trigger();
        // Scripts run in order: had an edit gone to the page, it is done once this one answers.
        QCOMPARE(objectCount(), 1);

        // The main window active again: the same item acts.
        other.hide();
        QVERIFY(WebTestSupport::activate(m_delegate->window()));
        redo->trigger();
        QVERIFY(waitForJs(page(), QStringLiteral("workbench.canvas.getObjects().length === 2")));
    }

    void menuBarTakesThePagesColours()
    {
        QVERIFY(launch());
        QMenuBar *bar = m_delegate->mainMenu();
        if (TestPlatform::isMacOS)
            QSKIP("the system draws the menu bar");
        QCOMPARE(m_delegate->window()->menuBar(), bar);
        QCOMPARE(bar->palette().color(QPalette::Window), QColor(0x16, 0x17, 0x1c));
        for (const QAction *action : bar->actions()) {
            QVERIFY(action->menu());
            QCOMPARE(action->menu()->palette().color(QPalette::Window), QColor(0x16, 0x17, 0x1c));
            QCOMPARE(action->menu()->palette().color(QPalette::WindowText), QColor(0xe6, 0xe7, 0xeb));
        }
        const QImage shot = bar->grab().toImage();
        QCOMPARE(shot.pixelColor(shot.width() - 2, shot.height() / 2), QColor(0x16, 0x17, 0x1c));
    }

    // The application's event loop runs to its end, with the real message box for the page's
    // alerts and Ctrl+Q pressed for real while one is up.
    void quitEndsAPagesDialogLoop_data()
    {
        QTest::addColumn<QString>("loop");
        QTest::addColumn<bool>("pageAnswers"); // whether the page is free to keep its draft

        QTest::newRow("alerts on a timer") << "setInterval(function () { alert('又一条'); }, 20)" << true;
        QTest::newRow("alerts without end") << "setTimeout(function () { for (;;) alert('又一条'); }, 0)" << false;
        QTest::newRow("prompts on a timer") << "setInterval(function () { prompt('名称'); }, 20)" << true;
        QTest::newRow("confirms without end") << "setTimeout(function () { while (!confirm('离开？')); }, 0)" << false;
    }

    void quitEndsAPagesDialogLoop()
    {
        QFETCH(QString, loop);
        QFETCH(bool, pageAnswers);
        MessageBoxAlertPresenter boxes;
        QVERIFY(launch(&boxes));
        // A change that the page has not recorded yet (its draft still has the first colour).
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.canvas.getObjects()[0].set('fill', '#123456'); true"));
        QVERIFY(!runJs(page(), QStringLiteral("localStorage.getItem(workbench.draftKey)")).toString().contains(u"#123456"));

        int boxesSeen = 0;
        QPointer<QDialog> pressedOn;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, this, [&] {
            // The message box of an alert or a confirm, the text field of a prompt.
            auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!box || box == pressedOn || !box->isActiveWindow())
                return;
            ++boxesSeen;
            pressedOn = box;
            pressKeys(QStringLiteral("ctrl+q"));
        });
        QTimer::singleShot(0, this, [&] {
            page()->runJavaScript(loop);
            watch.start();
        });
        QTimer::singleShot(15000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        watch.stop();
        // The box the keys were pressed on was the one that ended, and no other was shown.
        QCOMPARE(boxesSeen, 1);
        QVERIFY(!pressedOn);
        if (pageAnswers) {
            QVERIFY(runJs(page(), QStringLiteral("localStorage.getItem(workbench.draftKey)")).toString().contains(u"#123456"));
        }
    }

    // The menu's item, chosen with the pointer: the page keeps its draft, then the application ends.
    void quitFromTheMenuKeepsTheDraft()
    {
        QVERIFY(launch());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.canvas.getObjects()[0].set('fill', '#654321'); true"));
        bool chosen = false;
        QTimer::singleShot(0, this, [&] {
            chosen = chooseFromMenu(QStringLiteral("Quelmari Design"), QStringLiteral("退出 Quelmari Design"));
        });
        QTimer::singleShot(15000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(chosen);
        QVERIFY(runJs(page(), QStringLiteral("localStorage.getItem(workbench.draftKey)")).toString().contains(u"#654321"));
    }

    void viewCommandsKeepWhatIsBeingEdited_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("reload") << QStringLiteral("刷新页面（本地引擎）");
        QTest::newRow("home") << QStringLiteral("返回工作台首页");
    }

    // A change the page has not recorded yet (text being typed, a colour being picked) is kept
    // when the menu loads the workbench again.
    void viewCommandsKeepWhatIsBeingEdited()
    {
        QFETCH(QString, item);
        QVERIFY(launch());
        runJs(page(), QStringLiteral("workbench.addRect(); workbench.canvas.getObjects()[0].set('fill', '#654321'); window.before = true"));
        QAction *view = actionTitled(m_delegate->mainMenu()->actions(), QStringLiteral("视图"));
        QAction *command = view && view->menu() ? actionTitled(view->menu()->actions(), item) : nullptr;
        QVERIFY(command);
        command->trigger();
        QVERIFY(waitForJs(page(), QStringLiteral("window.workbench && workbench.ready && !window.before"), webTimeoutMs));
        QVERIFY(runJs(page(), QStringLiteral("JSON.stringify(workbench.canvas.toJSON())")).toString().contains(u"#654321"));
    }

    // Last: it runs the application's event loop to its end.
    void closingTheWindowEndsTheApplication()
    {
        QVERIFY(launch());
        QApplication::setQuitOnLastWindowClosed(true);
        // A progress panel that is open does not keep the application alive.
        QWidget panel(nullptr, Qt::Tool);
        panel.setAttribute(Qt::WA_QuitOnClose, false);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));

        int lastClosed = 0;
        bool panelShownThen = false;
        connect(qApp, &QGuiApplication::lastWindowClosed, this, [&] {
            ++lastClosed;
            panelShownThen = panel.isVisible();
        });
        QTimer::singleShot(0, m_delegate->window(), &QWidget::close);
        QTimer::singleShot(15000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        QCOMPARE(lastClosed, 1);
        QVERIFY(panelShownThen);
    }
};

QTEST_MAIN(TestWorkbenchCommands)
#include "tst_workbenchcommands.moc"
