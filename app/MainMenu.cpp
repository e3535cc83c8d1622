#include "app/MainMenu.h"

#include "core/AppConfig.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#ifdef Q_OS_MACOS
#include "platform/EditMenuFilter.h"
#include "platform/macos/MacNative.h"

#include <string>
#endif

namespace {

// On macOS, Qt moves the items of this role into its application menu, in the order added,
// with our titles (the About and Quit roles would take Qt's titles and places instead). Elsewhere
// roles change nothing.
constexpr auto applicationItem = QAction::ApplicationSpecificRole;
// Qt's Cocoa menu sends items whose title its Chinese translation names Cut, Copy, Paste and
// Select All to AppKit's cut:, copy:, paste: and selectAll: through the responder chain, so the
// keys reach a native panel's field (the save panel's name) before the page.
constexpr auto standardEditItem = QAction::TextHeuristicRole;

QAction *addItem(QMenu *menu, const QString &title, const std::function<void()> &handler,
                 const QKeySequence &shortcut = {}, QAction::MenuRole role = QAction::NoRole)
{
    // Complete before it is added: the native menu places an item by its role when it arrives.
    auto *action = new QAction(title, menu);
    action->setShortcut(shortcut);
    // NoRole keeps macOS from moving an item by its title; the order is ours.
    action->setMenuRole(role);
    if (handler)
        QObject::connect(action, &QAction::triggered, menu, [handler] { handler(); });
    menu->addAction(action);
    return action;
}

void addSeparator(QMenu *menu, QAction::MenuRole role = QAction::NoRole)
{
    auto *separator = new QAction(menu);
    separator->setSeparator(true);
    separator->setMenuRole(role);
    menu->addAction(separator);
}

} // namespace

QMenuBar *buildMainMenu(const MenuHandlers &h, QWidget *parent)
{
#ifdef Q_OS_MACOS
    MacNative::disableAddedEditMenuItems();
#endif
    auto *bar = new QMenuBar(parent);
    const QString name = AppConfig::appName();

    QMenu *app = bar->addMenu(name);
    addItem(app, QStringLiteral("关于 ") + name + QStringLiteral(" (v") + AppConfig::currentVersion() + u')',
            h.showAbout, {}, applicationItem);
    addItem(app, QStringLiteral("检查更新…"), h.checkUpdates, QKeySequence(Qt::CTRL | Qt::Key_U), applicationItem);
    addItem(app, QStringLiteral("清理旧安装包…"), h.cleanupInstallers, {}, applicationItem);
    addSeparator(app, applicationItem);
    addItem(app, QStringLiteral("访问官网 (") + AppConfig::websiteHostText() + u')', h.openWebsite, {},
            applicationItem);
    addSeparator(app, applicationItem);
    QAction *quit = addItem(app, QStringLiteral("退出 ") + name, h.quit, QKeySequence(Qt::CTRL | Qt::Key_Q), applicationItem);
    quit->setObjectName(QStringLiteral("quelmari-quit"));

    QMenu *edit = bar->addMenu(QStringLiteral("编辑"));
    addItem(edit, QStringLiteral("撤销"), h.undo, QKeySequence(Qt::CTRL | Qt::Key_Z));
    addItem(edit, QStringLiteral("重做"), h.redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    addSeparator(edit);
    addItem(edit, QStringLiteral("剪切"), h.cut, QKeySequence(Qt::CTRL | Qt::Key_X), standardEditItem);
    addItem(edit, QStringLiteral("复制"), h.copy, QKeySequence(Qt::CTRL | Qt::Key_C), standardEditItem);
    addItem(edit, QStringLiteral("粘贴"), h.paste, QKeySequence(Qt::CTRL | Qt::Key_V), standardEditItem);
    addItem(edit, QStringLiteral("全选"), h.selectAll, QKeySequence(Qt::CTRL | Qt::Key_A), standardEditItem);

    QMenu *view = bar->addMenu(QStringLiteral("视图"));
    addItem(view, QStringLiteral("刷新页面（本地引擎）"), h.reloadPage, QKeySequence(Qt::CTRL | Qt::Key_R));
    addItem(view, QStringLiteral("从云端重新加载工作台"), h.reloadFromCloud,
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    addItem(view, QStringLiteral("返回工作台首页"), h.goHome, QKeySequence(Qt::CTRL | Qt::Key_H));
    addSeparator(view);
    addItem(view, QStringLiteral("清空本地资源缓存"), h.clearLocalCache);

#ifdef Q_OS_MACOS
    // Qt fills its application menu as the items are added, and syncs again once the window is
    // shown: take its own items out now and after that.
    const QStringList wanted = applicationMenuLayout(bar);
    const auto tidy = [wanted] {
        std::vector<NativeMenuEntry> native;
        for (const MacNative::MenuItem &item : MacNative::applicationMenuItems())
            native.push_back({QString::fromStdString(item.title), QString::fromStdString(item.action),
                              item.separator, item.hidden, item.hasSubmenu});
        if (const auto foreign = foreignApplicationMenuItems(native, wanted); foreign && !foreign->empty())
            MacNative::removeApplicationMenuItems(*foreign);
    };
    tidy();
    QTimer::singleShot(0, bar, tidy);

    // AppKit adds Start Dictation, Emoji & Symbols, AutoFill and Writing Tools to an edit menu
    // whenever it likes, the registered keys notwithstanding: what it added goes, by action, each
    // time the menu bar is about to open and after every addition; the menu's own items stay.
    const std::string editTitle = edit->title().toStdString();
    std::vector<std::string> editTitles;
    for (const QAction *action : edit->actions()) {
        if (!action->isSeparator())
            editTitles.push_back(action->text().toStdString());
    }
    MacNative::watchMenu(editTitle, [editTitle, editTitles] {
        std::vector<EditMenuFilter::Entry> entries;
        for (const MacNative::MenuItem &item : MacNative::menuItems(editTitle))
            entries.push_back({item.title, item.action, item.separator, item.hasSubmenu});
        if (const std::vector<int> added = EditMenuFilter::appKitAdditions(entries, editTitles); !added.empty())
            MacNative::removeMenuItems(editTitle, added);
    });
#endif
    return bar;
}

QAction *quitAction(const QMenuBar *bar)
{
    return bar ? bar->findChild<QAction *>(QStringLiteral("quelmari-quit")) : nullptr;
}

QStringList applicationMenuLayout(const QMenuBar *bar)
{
    QStringList layout;
    const QList<QAction *> menus = bar->actions();
    if (menus.isEmpty() || !menus.first()->menu())
        return layout;
    for (const QAction *action : menus.first()->menu()->actions())
        layout.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    return layout;
}

std::optional<std::vector<int>> foreignApplicationMenuItems(const std::vector<NativeMenuEntry> &native,
                                                            const QStringList &wanted)
{
    // What Qt's own items do; ours all go through Qt's dispatch instead.
    static const QStringList qtOwnActions{QStringLiteral("terminate:"), QStringLiteral("hide:"),
                                          QStringLiteral("hideOtherApplications:"),
                                          QStringLiteral("unhideAllApplications:"),
                                          QStringLiteral("orderFrontStandardAboutPanel:")};
    std::vector<int> foreign;
    qsizetype next = 0;
    for (int i = 0; i < int(native.size()); ++i) {
        const NativeMenuEntry &item = native[size_t(i)];
        bool ours = false;
        if (next < wanted.size() && !item.hidden && !item.hasSubmenu) {
            if (wanted[next] == u"-")
                ours = item.separator;
            else
                ours = !item.separator && item.title == wanted[next] && !qtOwnActions.contains(item.action);
        }
        if (ours)
            ++next;
        else
            foreign.push_back(i);
    }
    if (next != wanted.size())
        return std::nullopt;
    return foreign;
}
