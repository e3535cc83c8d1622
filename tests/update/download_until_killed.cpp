// Starts a package download and waits, for a test to kill the process in the middle of it.
//   quelmari_download_until_killed URL SIZE SHA256
#include "UpdaterRig.h"
#include "core/Alert.h"
#include "update/AutoUpdater.h"
#include "ui/StandardUpdateUserDriver.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

namespace {
// The process is meant to be killed before anything is shown.
class NoAlerts final : public AlertPresenter
{
public:
    AlertResponse run(const AlertRequest &request) override
    {
        QTextStream(stderr) << "unexpected alert: " << request.messageText << '\n';
        QCoreApplication::exit(1);
        return {};
    }
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: quelmari_download_until_killed URL SIZE SHA256\n";
        return 2;
    }
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    NoAlerts alerts;
    StandardUpdateUserDriver driver(alerts);
    QNetworkAccessManager network;
    // The test's home, its own process: the rig's paths, not its home.
    AutoUpdater updater(driver, settings, &network, UpdaterRig::environment(QUrl(QStringLiteral("http://127.0.0.1:9/unused.json"))));
    updater.startDownload(QStringLiteral("2.0.0"), ReleaseArtifact{args.at(1), QStringLiteral("QuelmariDesign-2.0.0.dmg"),
                                                                   args.at(2).toLongLong(), args.at(3), std::nullopt});
    return app.exec();
}
