#pragma once

#include <functional>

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
