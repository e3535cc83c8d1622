/*
 * Builds the menu bar in a fixed sequence, so the order of the calls is the order on screen. Items
 * go through addItem(), which sets shortcut and role and ties the triggered signal to the matching
 * function from MenuHandlers. Those functions are copied, so changing the struct later does not
 * reach the menu, and whatever they capture must live as long as the bar can trigger them.
 */
#include "core/MainMenu.h"

#include "core/AppConfig.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace {

QAction *addItem(QMenu *menu, const QString &title, const std::function<void()> &handler,
                 const QKeySequence &shortcut = {}, QAction::MenuRole role = QAction::NoRole)
{
    QAction *action = menu->addAction(title);
    action->setShortcut(shortcut);
    // Keeps macOS from moving items by their titles; the order is ours.
    action->setMenuRole(role);
    // Calling an empty std::function throws, so an item without a handler stays unconnected: it
    // shows but does nothing. With menu as the context object, the connection ends when the menu
    // is destroyed.
    if (handler)
        QObject::connect(action, &QAction::triggered, menu, [handler] { handler(); });
    return action;
}

} // namespace

QMenuBar *buildMainMenu(const MenuHandlers &h, QWidget *parent)
{
    // Without a parent the caller owns the bar; the menus added below belong to the bar.
    auto *bar = new QMenuBar(parent);
    const QString name = AppConfig::appName();

    QMenu *app = bar->addMenu(name);
    // About and Quit are the only items given a role; on macOS Qt uses it to place them in the
    // application menu.
    addItem(app, QStringLiteral("关于 ") + name + QStringLiteral(" (v") + AppConfig::currentVersion() + u')',
            h.showAbout, {}, QAction::AboutRole);
    addItem(app, QStringLiteral("检查更新…"), h.checkUpdates, QKeySequence(Qt::CTRL | Qt::Key_U));
    addItem(app, QStringLiteral("清理旧安装包…"), h.cleanupInstallers);
    app->addSeparator();
    // Uses the host text rather than websiteHost(), so a port and the configured letter case stay
    // visible.
    addItem(app, QStringLiteral("访问官网 (") + AppConfig::websiteHostText() + u')', h.openWebsite);
    app->addSeparator();
    addItem(app, QStringLiteral("退出 ") + name, h.quit, QKeySequence(Qt::CTRL | Qt::Key_Q), QAction::QuitRole);

    QMenu *edit = bar->addMenu(QStringLiteral("编辑"));
    addItem(edit, QStringLiteral("撤销"), h.undo, QKeySequence(Qt::CTRL | Qt::Key_Z));
    addItem(edit, QStringLiteral("重做"), h.redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    addItem(edit, QStringLiteral("剪切"), h.cut, QKeySequence(Qt::CTRL | Qt::Key_X));
    addItem(edit, QStringLiteral("复制"), h.copy, QKeySequence(Qt::CTRL | Qt::Key_C));
    addItem(edit, QStringLiteral("粘贴"), h.paste, QKeySequence(Qt::CTRL | Qt::Key_V));
    addItem(edit, QStringLiteral("全选"), h.selectAll, QKeySequence(Qt::CTRL | Qt::Key_A));

    QMenu *view = bar->addMenu(QStringLiteral("视图"));
    addItem(view, QStringLiteral("刷新页面（本地引擎）"), h.reloadPage, QKeySequence(Qt::CTRL | Qt::Key_R));
    addItem(view, QStringLiteral("从云端重新加载工作台"), h.reloadFromCloud,
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    addItem(view, QStringLiteral("返回工作台首页"), h.goHome, QKeySequence(Qt::CTRL | Qt::Key_H));
    view->addSeparator();
    addItem(view, QStringLiteral("清空本地资源缓存"), h.clearLocalCache);
    return bar;
}
