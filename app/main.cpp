#include "app/AppDelegate.h"
#include "core/SiteConfig.h"
#include "platform/PlatformPaths.h"
#include "platform/UserDefaults.h"
#include "platform/gui/DesktopUrlOpener.h"
#include "platform/gui/FileDialogSavePanel.h"
#include "ui/MessageBoxAlertPresenter.h"
#include "resources/icon/AppIcon.h"
#include "workbench/EngineStartup.h"
#include "workbench/RenderingChoice.h"

#include <QApplication>
#include <QSettings>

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
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
