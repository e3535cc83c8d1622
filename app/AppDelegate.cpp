#include "app/AppDelegate.h"

#include "app/LaunchSchedule.h"
#include "app/MainMenu.h"
#include "cleanup/InstallerCleanupManager.h"
#include "core/Alert.h"
#include "core/AppConfig.h"
#include "platform/Bundle.h"
#include "platform/UrlOpener.h"
#include "update/AutoUpdater.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateRecovery.h"
#include "ui/StandardUpdateUserDriver.h"
#include "workbench/WorkbenchPage.h"
#include "workbench/WorkbenchWindow.h"

#include <QApplication>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QTimer>
#include <QWebEngineView>
#include <QtConcurrent>

namespace {
constexpr qint64 webCacheDiskBytes = 268'435'456; // 256 MiB
}

AppDelegate::AppDelegate(const Services &services, QObject *parent)
    : QObject(parent),
      m_services(services),
      m_network(new QNetworkAccessManager(this)),
      m_updateDriver(std::make_unique<StandardUpdateUserDriver>(*services.alerts)),
      m_updater(std::make_unique<AutoUpdater>(*m_updateDriver, services.choices(), m_network, UpdateEnvironment::platform())),
      m_cleanupManager(std::make_unique<InstallerCleanupManager>(*services.alerts, services.choices(),
                                                                 InstallerCleanupEnvironment::platform()))
{
    // The apply script is waiting for this process: what the page is editing is kept first,
    // as on any quit.
    m_updater->setApplicationTerminator([this] { quit(); });
}

AppDelegate::~AppDelegate()
{
    delete m_window;
    delete m_menuBar;
}

void AppDelegate::applicationDidFinishLaunching()
{
    // Shared HTTP cache of the application's own requests, on disk in "webcache".
    const QString webCache = AppConfig::webCacheDir();
    auto *cache = new QNetworkDiskCache(m_network);
    cache->setCacheDirectory(webCache);
    cache->setMaximumCacheSize(webCacheDiskBytes);
    m_network->setCache(cache);

    installMainMenu();
    setupWindow();
    // Once the window has been up a few seconds this version has started: an apply script that
    // waits for it lets the bundle it replaced go. Only then, off the main thread, what a killed
    // update left goes too (a whole old bundle can take a while to delete): until this version
    // has started, a staging folder may hold the bundle to go back to.
    QTimer::singleShot(LaunchSchedule::launchConfirmDelayMs, Qt::PreciseTimer, this, [this] {
        m_updater->confirmLaunch();
        (void)QtConcurrent::run(UpdateRecovery::recover, Bundle::bundlePath());
    });

    LaunchSchedule::schedule(
        this,
        [this] {
            // A failed install is told instead of the cleanup prompt; its package is gone.
            if (!m_updater->reportFailedInstall())
                m_cleanupManager->checkAfterLaunch(m_window);
        },
        [this] { m_updater->checkForUpdates(false, m_window); });
    // Designers keep the window open for days: once a day the same check, never over an alert.
    m_updater->startPeriodicChecks(std::chrono::milliseconds(LaunchSchedule::periodicUpdateCheckMs),
                                   [] { return QApplication::activeModalWidget() != nullptr; });
}

void AppDelegate::installMainMenu()
{
    MenuHandlers h;
    h.showAbout = [this] { showAbout(); };
    h.checkUpdates = [this] { checkUpdatesAction(); };
    h.cleanupInstallers = [this] { cleanupInstallersAction(); };
    h.openWebsite = [this] { openWebsite(); };
    h.quit = [this] { quit(); };
    const auto edit = [this](WorkbenchWindow::EditCommand command) {
        return [this, command] {
            if (m_window)
                m_window->triggerEdit(command);
        };
    };
    h.undo = edit(WorkbenchWindow::EditCommand::Undo);
    h.redo = edit(WorkbenchWindow::EditCommand::Redo);
    h.cut = edit(WorkbenchWindow::EditCommand::Cut);
    h.copy = edit(WorkbenchWindow::EditCommand::Copy);
    h.paste = edit(WorkbenchWindow::EditCommand::Paste);
    h.selectAll = edit(WorkbenchWindow::EditCommand::SelectAll);
    h.reloadPage = [this] { reloadPage(); };
    h.reloadFromCloud = [this] { reloadFromCloud(); };
    h.goHome = [this] { goHome(); };
    h.clearLocalCache = [this] { clearLocalCache(); };
    m_menuBar = buildMainMenu(h);
}

void AppDelegate::setupWindow()
{
    m_window = new WorkbenchWindow(m_services);
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
#ifndef Q_OS_MACOS
    // Without a global menu bar the menus live in the window.
    m_window->adoptMenuBar(m_menuBar);
#endif
    if (auto *page = qobject_cast<WorkbenchPage *>(m_window->webView()->page()))
        page->keepShortcutDuringDialogs(quitAction(m_menuBar));
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_window->loadLocalHybridWorkbench();
}

void AppDelegate::quit()
{
    if (m_quitting)
        return;
    auto *page = m_window ? qobject_cast<WorkbenchPage *>(m_window->webView()->page()) : nullptr;
    if (!page) {
        QApplication::quit();
        return;
    }
    m_quitting = true;
    page->closeForQuit([this] {
        QApplication::quit();
        // Still here when a window refused to close: the next quit tries again.
        m_quitting = false;
    });
}

void AppDelegate::showAbout()
{
    AlertRequest about = AlertRequest::notice(
        QStringLiteral("Quelmari Design v") + AppConfig::currentVersion(),
        QStringLiteral("QUEL MARI 系列设计知识库桌面客户端\n官网：") + AppConfig::homeURL().toString()
            + QStringLiteral("\n支持自动检测版本更新与安装包自动清理。"));
    about.style = AlertStyle::PlatformDefault;
    about.activateApplication = false;
    m_services.alerts->run(about);
}

void AppDelegate::checkUpdatesAction()
{
    m_updater->checkForUpdates(true, m_window);
}

void AppDelegate::cleanupInstallersAction()
{
    m_cleanupManager->manualCleanup(m_window);
}

void AppDelegate::openWebsite()
{
    m_services.urlOpener->open(AppConfig::homeURL());
}

void AppDelegate::reloadPage()
{
    keepPageWorkThen([](WorkbenchWindow *window) { window->loadLocalHybridWorkbench(); });
}

void AppDelegate::reloadFromCloud()
{
    keepPageWorkThen([](WorkbenchWindow *window) { window->reloadFromCloud(); });
}

void AppDelegate::keepPageWorkThen(std::function<void(WorkbenchWindow *)> load)
{
    if (!m_window)
        return;
    // What is being typed is kept before the page goes (at most a second's wait).
    auto *page = qobject_cast<WorkbenchPage *>(m_window->webView()->page());
    if (!page) {
        load(m_window);
        return;
    }
    const QPointer<WorkbenchWindow> window(m_window);
    page->commitEdits([window, load] {
        if (window)
            load(window);
    });
}

void AppDelegate::goHome()
{
    reloadPage();
}

void AppDelegate::clearLocalCache()
{
    if (QAbstractNetworkCache *cache = m_network->cache())
        cache->clear();
    const QPointer<AppDelegate> self(this);
    const auto notify = [self] {
        if (!self)
            return;
        AlertRequest notice = AlertRequest::notice(
            QStringLiteral("本地资源缓存已清空"),
            QStringLiteral("账号登录态与本地草稿已保留，图片与静态资源将在下次浏览时重新缓存。"));
        notice.style = AlertStyle::PlatformDefault;
        notice.activateApplication = false;
        self->m_services.alerts->run(notice);
    };
    if (m_window)
        m_window->clearHttpCache(notify);
    else
        notify();
}
