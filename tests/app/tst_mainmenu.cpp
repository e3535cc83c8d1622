#include "core/AppConfig.h"
#include "app/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTranslator>

namespace {

QString roleName(QAction::MenuRole role)
{
    switch (role) {
    case QAction::NoRole:
        return QStringLiteral("none");
    case QAction::TextHeuristicRole:
        return QStringLiteral("heuristic");
    case QAction::ApplicationSpecificRole:
        return QStringLiteral("app");
    default:
        return QStringLiteral("other %1").arg(int(role));
    }
}

NativeMenuEntry qtItem(const QString &title, const QString &action, bool hidden = false)
{
    return {title, action, false, hidden, false};
}

NativeMenuEntry separator()
{
    return {QString(), QString(), true, false, false};
}

} // namespace

class TestMainMenu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase() { delete m_bar; }
    void menus();
    void items_data();
    void items();
    void noHideShortcut();
    void editItemsReachAppKit_data();
    void editItemsReachAppKit();
    void foreignApplicationMenuItems_data();
    void foreignApplicationMenuItems();

private:
    QMenuBar *m_bar = nullptr;
    QStringList m_reached;
};

void TestMainMenu::initTestCase()
{
    MenuHandlers h;
    const auto record = [this](const char *name) { return [this, name] { m_reached.append(QString::fromLatin1(name)); }; };
    h.showAbout = record("showAbout");
    h.checkUpdates = record("checkUpdates");
    h.cleanupInstallers = record("cleanupInstallers");
    h.openWebsite = record("openWebsite");
    h.quit = record("quit");
    h.undo = record("undo");
    h.redo = record("redo");
    h.cut = record("cut");
    h.copy = record("copy");
    h.paste = record("paste");
    h.selectAll = record("selectAll");
    h.reloadPage = record("reloadPage");
    h.reloadFromCloud = record("reloadFromCloud");
    h.goHome = record("goHome");
    h.clearLocalCache = record("clearLocalCache");
    m_bar = buildMainMenu(h);
}

void TestMainMenu::menus()
{
    QStringList titles;
    for (QAction *top : m_bar->actions())
        titles.append(top->menu() ? top->menu()->title() : QStringLiteral("<no submenu>"));
    QCOMPARE(titles, (QStringList{QStringLiteral("Quelmari Design"), QStringLiteral("编辑"), QStringLiteral("视图")}));
}

void TestMainMenu::items_data()
{
    QTest::addColumn<int>("menu");
    // "-|role" is a separator; "title|shortcut|handler|role". On macOS, "app" items make up the
    // one application menu in this order with these titles, "heuristic" edit items go to
    // AppKit's cut:, copy:, paste: and selectAll:, "none" stay where they are.
    QTest::addColumn<QStringList>("items");

    const QString about = QStringLiteral("关于 Quelmari Design (v") + AppConfig::currentVersion() + u')';
    const QString site = QStringLiteral("访问官网 (") + AppConfig::websiteHostText() + u')';
    QTest::newRow("application") << 0
        << QStringList{about + QStringLiteral("||showAbout|app"), QStringLiteral("检查更新…|Ctrl+U|checkUpdates|app"),
                       QStringLiteral("清理旧安装包…||cleanupInstallers|app"), QStringLiteral("-|app"),
                       site + QStringLiteral("||openWebsite|app"), QStringLiteral("-|app"),
                       QStringLiteral("退出 Quelmari Design|Ctrl+Q|quit|app")};
    QTest::newRow("edit") << 1
        << QStringList{QStringLiteral("撤销|Ctrl+Z|undo|none"), QStringLiteral("重做|Ctrl+Shift+Z|redo|none"),
                       QStringLiteral("-|none"), QStringLiteral("剪切|Ctrl+X|cut|heuristic"),
                       QStringLiteral("复制|Ctrl+C|copy|heuristic"), QStringLiteral("粘贴|Ctrl+V|paste|heuristic"),
                       QStringLiteral("全选|Ctrl+A|selectAll|heuristic")};
    QTest::newRow("view") << 2
        << QStringList{QStringLiteral("刷新页面（本地引擎）|Ctrl+R|reloadPage|none"),
                       QStringLiteral("从云端重新加载工作台|Ctrl+Shift+R|reloadFromCloud|none"),
                       QStringLiteral("返回工作台首页|Ctrl+H|goHome|none"), QStringLiteral("-|none"),
                       QStringLiteral("清空本地资源缓存||clearLocalCache|none")};
}

void TestMainMenu::items()
{
    QFETCH(int, menu);
    QFETCH(QStringList, items);
    const QList<QAction *> actions = m_bar->actions().at(menu)->menu()->actions();
    QCOMPARE(actions.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QAction *action = actions[i];
        const QStringList parts = items[i].split(u'|');
        QCOMPARE(roleName(action->menuRole()), parts.last());
        if (parts.first() == u"-") {
            QVERIFY2(action->isSeparator(), qPrintable(action->text()));
            continue;
        }
        QVERIFY(!action->isSeparator());
        QCOMPARE(action->text(), parts[0]);
        QCOMPARE(action->shortcut().toString(QKeySequence::PortableText), parts[1]);
        QVERIFY(!action->menu());
        m_reached.clear();
        action->trigger();
        QCOMPARE(m_reached, QStringList{parts[2]});
    }
}

void TestMainMenu::noHideShortcut()
{
    // Ctrl+H belongs to goHome alone, and no shortcut appears twice.
    QStringList shortcuts;
    for (QAction *top : m_bar->actions())
        for (QAction *action : top->menu()->actions())
            if (!action->shortcut().isEmpty())
                shortcuts.append(action->shortcut().toString(QKeySequence::PortableText));
    QCOMPARE(shortcuts.count(QStringLiteral("Ctrl+H")), 1);
    QCOMPARE(QSet<QString>(shortcuts.begin(), shortcuts.end()).size(), shortcuts.size());
}

void TestMainMenu::editItemsReachAppKit_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("qtName");
    QTest::newRow("cut") << QStringLiteral("剪切") << QStringLiteral("Cut");
    QTest::newRow("copy") << QStringLiteral("复制") << QStringLiteral("Copy");
    QTest::newRow("paste") << QStringLiteral("粘贴") << QStringLiteral("Paste");
    QTest::newRow("select all") << QStringLiteral("全选") << QStringLiteral("Select All");
}

void TestMainMenu::editItemsReachAppKit()
{
    // Qt's Cocoa menu gives a heuristic item the cut/copy/paste/select-all role when its title
    // equals Qt's translation of the English name, after ruling out About, Preferences and Quit
    // by prefix. The application loads Qt's Chinese translation; so does this test.
    QFETCH(QString, title);
    QFETCH(QString, qtName);
    QTranslator qtbase;
    QVERIFY(qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QCoreApplication::installTranslator(&qtbase);
    const auto cocoa = [](const char *text) { return QCoreApplication::translate("QCocoaMenuItem", text); };
    const QString translated = cocoa(qtName.toLatin1().constData());
    QStringList prefixes;
    for (const char *other : {"About", "Config", "Preference", "Options", "Setting", "Setup", "Quit", "Exit"})
        prefixes.append(cocoa(other));
    QCoreApplication::removeTranslator(&qtbase);

    QCOMPARE(translated, title);
    for (const QString &prefix : prefixes)
        QVERIFY2(!title.startsWith(prefix, Qt::CaseInsensitive), qPrintable(prefix));
    bool found = false;
    for (QAction *action : m_bar->actions().at(1)->menu()->actions())
        if (action->text() == title)
            found = action->menuRole() == QAction::TextHeuristicRole;
    QVERIFY(found);
}

void TestMainMenu::foreignApplicationMenuItems_data()
{
    QTest::addColumn<std::vector<NativeMenuEntry>>("native");
    QTest::addColumn<std::optional<std::vector<int>>>("foreign");

    // Ours as Qt's Cocoa menu holds them: application-specific items dispatched by Qt.
    const QStringList wanted = applicationMenuLayout(m_bar);
    QCOMPARE(wanted.size(), 7);
    std::vector<NativeMenuEntry> ours;
    for (const QString &title : wanted)
        ours.push_back(title == u"-" ? separator() : qtItem(title, QStringLiteral("qt_itemFired:")));

    // The application menu Qt builds around them (qcocoamenuloader.mm), our items going in
    // after its hidden Preferences place.
    const auto around = [&](const QString &hide, const QString &quit) {
        std::vector<NativeMenuEntry> menu{
            qtItem(QStringLiteral("About Quelmari Design"), QStringLiteral("orderFrontStandardAboutPanel:"), true),
            qtItem(QStringLiteral("About Qt"), QString(), true), separator(),
            qtItem(QStringLiteral("Preferences…"), QStringLiteral("qtDispatcherToQPAMenuItem:"), true)};
        menu.insert(menu.end(), ours.begin(), ours.end());
        NativeMenuEntry services = qtItem(QStringLiteral("Services"), QString());
        services.hasSubmenu = true;
        const std::vector<NativeMenuEntry> after{
            separator(), services, separator(), qtItem(hide, QStringLiteral("hide:")),
            qtItem(QStringLiteral("Hide Others"), QStringLiteral("hideOtherApplications:")),
            qtItem(QStringLiteral("Show All"), QStringLiteral("unhideAllApplications:")), separator(),
            qtItem(quit, QStringLiteral("terminate:"))};
        menu.insert(menu.end(), after.begin(), after.end());
        return menu;
    };
    const std::vector<int> qtOwn{0, 1, 2, 3, 11, 12, 13, 14, 15, 16, 17, 18};
    QTest::newRow("Qt's own items, English") << around(QStringLiteral("Hide Quelmari Design"), QStringLiteral("Quit Quelmari Design"))
                                             << std::optional<std::vector<int>>(qtOwn);
    // Qt's Chinese translation names its Quit exactly as ours: told apart by what it does.
    QTest::newRow("Qt's own items, Chinese") << around(QStringLiteral("隐藏 Quelmari Design"), QStringLiteral("退出 Quelmari Design"))
                                             << std::optional<std::vector<int>>(qtOwn);
    QTest::newRow("already tidy") << ours << std::optional<std::vector<int>>(std::vector<int>{});
    std::vector<NativeMenuEntry> missing = ours;
    missing.pop_back();
    QTest::newRow("ours not all there: left alone") << missing << std::optional<std::vector<int>>();
    std::vector<NativeMenuEntry> hiddenOurs = ours;
    hiddenOurs[1].hidden = true;
    QTest::newRow("one of ours hidden: left alone") << hiddenOurs << std::optional<std::vector<int>>();
}

void TestMainMenu::foreignApplicationMenuItems()
{
    QFETCH(std::vector<NativeMenuEntry>, native);
    QFETCH(std::optional<std::vector<int>>, foreign);
    QCOMPARE(::foreignApplicationMenuItems(native, applicationMenuLayout(m_bar)), foreign);
}

QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
