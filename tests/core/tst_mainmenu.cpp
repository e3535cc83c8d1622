#include "core/AppConfig.h"
#include "core/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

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
    QTest::addColumn<QStringList>("items"); // "-" is a separator; "title|shortcut|handler"

    const QString about = QStringLiteral("关于 Quelmari Design (v") + AppConfig::currentVersion() + u')';
    const QString site = QStringLiteral("访问官网 (") + AppConfig::websiteHostText() + u')';
    QTest::newRow("application") << 0
        << QStringList{about + QStringLiteral("||showAbout"), QStringLiteral("检查更新…|Ctrl+U|checkUpdates"),
                       QStringLiteral("清理旧安装包…||cleanupInstallers"), QStringLiteral("-"),
                       site + QStringLiteral("||openWebsite"), QStringLiteral("-"),
                       QStringLiteral("退出 Quelmari Design|Ctrl+Q|quit")};
    QTest::newRow("edit") << 1
        << QStringList{QStringLiteral("撤销|Ctrl+Z|undo"), QStringLiteral("重做|Ctrl+Shift+Z|redo"), QStringLiteral("-"),
                       QStringLiteral("剪切|Ctrl+X|cut"), QStringLiteral("复制|Ctrl+C|copy"),
                       QStringLiteral("粘贴|Ctrl+V|paste"), QStringLiteral("全选|Ctrl+A|selectAll")};
    QTest::newRow("view") << 2
        << QStringList{QStringLiteral("刷新页面（本地引擎）|Ctrl+R|reloadPage"),
                       QStringLiteral("从云端重新加载工作台|Ctrl+Shift+R|reloadFromCloud"),
                       QStringLiteral("返回工作台首页|Ctrl+H|goHome"), QStringLiteral("-"),
                       QStringLiteral("清空本地资源缓存||clearLocalCache")};
}

void TestMainMenu::items()
{
    QFETCH(int, menu);
    QFETCH(QStringList, items);
    const QList<QAction *> actions = m_bar->actions().at(menu)->menu()->actions();
    QCOMPARE(actions.size(), items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        QAction *action = actions[i];
        if (items[i] == u"-") {
            QVERIFY2(action->isSeparator(), qPrintable(action->text()));
            continue;
        }
        const QStringList parts = items[i].split(u'|');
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

QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
