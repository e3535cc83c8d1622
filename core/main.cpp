#include "core/Alert.h"
#include "core/AppDelegate.h"
#include "core/SiteConfig.h"
#include "platform/PlatformPaths.h"
#include "platform/SavePanel.h"
#include "platform/UrlOpener.h"
#include "resources/icon/AppIcon.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QSettings>

int main(int argc, char *argv[])
{
    // The web engine's sandbox cannot run as root (CI); a normal user keeps it.
    if (PlatformPaths::runningAsRoot())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quelmari"));
    QApplication::setOrganizationDomain(SiteConfig::domain());
    QApplication::setApplicationName(QStringLiteral("QuelmariDesign"));
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(AppIcon::application());
    // No display name: X11 would append it to every window title.

    // Every text is Chinese, so are the few that Qt draws itself (the save panel's buttons).
    QTranslator qtbase, qtwebengine;
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtbase.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"), translations))
        QApplication::installTranslator(&qtbase);
    if (qtwebengine.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtwebengine"), QStringLiteral("_"), translations))
        QApplication::installTranslator(&qtwebengine);

    MessageBoxAlertPresenter alerts;
    DesktopUrlOpener urlOpener;
    FileDialogSavePanel savePanel;
    QSettings settings;
    Services services{&alerts, &urlOpener, &savePanel, &settings};

    AppDelegate delegate(services);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
