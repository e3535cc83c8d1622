#pragma once

#include "core/Services.h"
#include "workbench/WorkbenchWindow.h"

#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class AutoUpdater;
class StandardUpdateUserDriver;
class InstallerCleanupManager;
class QNetworkAccessManager;

// The one application delegate: runs the launch sequence, owns the window, the update service
// and the installer cleanup, and handles the menu commands. Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(const Services &services, QObject *parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }

    void showAbout();
    void checkUpdatesAction();
    void cleanupInstallersAction();
    void openWebsite();
    void reloadPage();
    void reloadFromCloud();
    void goHome();
    void clearLocalCache();
    // Quits, also while a page's dialog is up: that dialog ends, the page keeps its draft (a
    // second at most), then the event loop ends.
    void quit();

    WorkbenchWindow *window() const { return m_window; }
    QMenuBar *mainMenu() const { return m_menuBar; }
    AutoUpdater *updater() const { return m_updater.get(); }
    InstallerCleanupManager *cleanupManager() const { return m_cleanupManager.get(); }
    QNetworkAccessManager *network() const { return m_network; }

private:
    void setupWindow();
    void installMainMenu();
    void keepPageWorkThen(std::function<void(WorkbenchWindow *)> load);

    Services m_services;
    QNetworkAccessManager *m_network = nullptr; // shared, with the disk cache in "webcache"
    QPointer<WorkbenchWindow> m_window;
    QPointer<QMenuBar> m_menuBar;
    std::unique_ptr<StandardUpdateUserDriver> m_updateDriver; // before the updater, which uses it
    std::unique_ptr<AutoUpdater> m_updater;
    std::unique_ptr<InstallerCleanupManager> m_cleanupManager;
    bool m_quitting = false;
};
