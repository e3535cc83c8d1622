#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QMenuBar;
class QWidget;

// The application's whole command table: three menus, their items, separators and shortcuts.
struct MenuHandlers
{
    std::function<void()> showAbout, checkUpdates, cleanupInstallers, openWebsite, quit;
    std::function<void()> undo, redo, cut, copy, paste, selectAll;
    std::function<void()> reloadPage, reloadFromCloud, goHome, clearLocalCache;
};

// The About title takes the version once, now.
QMenuBar *buildMainMenu(const MenuHandlers &handlers, QWidget *parent = nullptr);

// The item that quits the application, in a bar buildMainMenu made.
QAction *quitAction(const QMenuBar *bar);

// An item of the application menu as AppKit holds it (macOS).
struct NativeMenuEntry
{
    QString title;
    QString action; // selector name
    bool separator = false;
    bool hidden = false;
    bool hasSubmenu = false;
};

// The application menu's items, in order, each title or "-" for a separator.
QStringList applicationMenuLayout(const QMenuBar *bar);

// Qt's Cocoa integration always builds its own application menu (hidden About and Preferences
// places, Services, Hide on Command-H, Hide Others, Show All, a Quit of its own) and puts the
// items of the application-specific role into it. The positions of every item that is not one
// of `wanted`, found in order; nothing when `wanted` cannot be found (a menu we do not know is
// left as it is).
std::optional<std::vector<int>> foreignApplicationMenuItems(const std::vector<NativeMenuEntry> &native,
                                                            const QStringList &wanted);
