#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "core/AppConfig.h"
#include "core/SiteConfig.h"
#include "platform/PlatformPaths.h"
#include "platform/UserDefaults.h"
#include "platform/gui/Desktop.h"
#include "platform/gui/DesktopUrlOpener.h"
#include "platform/gui/FileDialogSavePanel.h"
#include "ui/MessageBoxAlertPresenter.h"
#include "update/AutoUpdater.h"
#include "resources/icon/AppIcon.h"
#include "workbench/EngineStartup.h"
#include "workbench/RenderingChoice.h"

#include <QApplication>
#include <QSettings>

namespace {

// What a later start asked for: the window in front, with the keyboard, un-minimised.
void bringForward(QWidget *window)
{
    if (!window)
        return;
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    Desktop::activateApplication();
    // An alert that is up stays above the window and keeps the keyboard.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window) {
        modal->raise();
        modal->activateWindow();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The web engine's sandbox cannot run as root (CI); a normal user keeps it.
    EngineStartup::prepare(PlatformPaths::runningAsRoot() ? EngineStartup::Sandbox::Off : EngineStartup::Sandbox::On);

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quelmari"));
    QApplication::setOrganizationDomain(SiteConfig::domain());
    QApplication::setApplicationName(QStringLiteral("QuelmariDesign"));
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(AppIcon::application());
    // No display name: X11 would append it to every window title.

    // One application per user: a later start brings the running window forward and ends, before
    // it opens the web profile that the running one holds.
    SingleInstance instance(AppConfig::cacheRoot());
    switch (instance.claim()) {
    case SingleInstance::Claim::First:
    case SingleInstance::Claim::Unguarded:
        break;
    case SingleInstance::Claim::ShownRunning:
        return 0;
    case SingleInstance::Claim::NoAnswer:
        return 1;
    }

    // Every text is Chinese, so are the few that Qt and the engine draw themselves.
    EngineStartup::installTranslations(app);
    // How the web view draws on this machine, decided once before the first view exists.
    RenderingChoice::chooseForThisMachine();

    MessageBoxAlertPresenter alerts;
    DesktopUrlOpener urlOpener;
    FileDialogSavePanel savePanel;
    QSettings settings;
    UserDefaults defaults = UserDefaults::standard(settings);
    Services services{&alerts, &urlOpener, &savePanel, &settings, &defaults};

    AppDelegate delegate(services);
    QObject::connect(&instance, &SingleInstance::raiseRequested, &delegate, [&delegate] { bringForward(delegate.window()); });
    // The version the apply script starts takes the lock; should bash not start, this one keeps it.
    delegate.updater()->setScriptStartObserver([&instance](bool starting) {
        if (starting)
            instance.release();
        else
            instance.reclaim();
    });
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
