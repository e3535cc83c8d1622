// Measurements for bench/update/run.sh, one per process so that peak memory is the run's own:
//   bench_update verify FILE SHA256          the package digest as the updater computes it
//   bench_update download URL SIZE SHA256    a download through AutoUpdater, progress window shown
//   bench_update serve FILE                  serves FILE at /pkg.dmg on 127.0.0.1 until stdin closes
//   bench_update measure PROGRAM ARGS...     runs a peer tool (its output discarded) and measures it
// Each prints one line of key=value pairs.

#include "TestHttpServer.h"
#include "core/Alert.h"
#include "update/AutoUpdater.h"
#include "update/PackageDigest.h"
#include "update/UpdateProgressWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double cpuSeconds(const rusage &usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

rusage selfUsage()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

int verify(const QString &file, const QString &sha)
{
    const rusage before = selfUsage();
    QElapsedTimer timer;
    timer.start();
    const bool ok = verifySha256(file, sha);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const rusage after = selfUsage();
    std::printf("ok=%d seconds=%.4f cpu=%.4f rss_extra_kib=%ld\n", ok ? 1 : 0, seconds,
                cpuSeconds(after) - cpuSeconds(before), after.ru_maxrss - before.ru_maxrss);
    return ok ? 0 : 1;
}

// Answers nothing: a benchmark run that shows an alert has failed.
class FailingAlerts final : public AlertPresenter
{
public:
    QString shown;
    AlertResponse run(const AlertRequest &request) override
    {
        shown = request.messageText + QStringLiteral(": ") + request.informativeText;
        QCoreApplication::exit(2);
        return {};
    }
};

int download(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    FailingAlerts alerts;
    QNetworkAccessManager network;
    AutoUpdater updater(alerts, settings, &network, QUrl(QStringLiteral("http://127.0.0.1:1/unused.json")));
    bool installReady = false;
    updater.setScriptStarter([&installReady](const QString &, const QStringList &, const QProcessEnvironment &, QString *) {
        installReady = true;
        return true;
    });
    updater.setApplicationTerminator([] { QCoreApplication::quit(); });

    const ReleaseArtifact artifact{arguments.at(2), QStringLiteral("QuelmariDesign-bench.dmg"), arguments.at(3).toLongLong(),
                                   arguments.at(4), std::nullopt};
    const rusage before = selfUsage();
    QElapsedTimer timer;
    double transferSeconds = 0;
    double transferCpu = 0;
    quint64 panelUpdates = 0;
    double firstPanelUpdate = -1;
    double lastPanelUpdate = 0;

    timer.start();
    updater.startDownload(QStringLiteral("9.9.9"), artifact);
    UpdateProgressWindowController *progress = updater.progressController();
    // The transfer has ended when the window turns to the digest.
    QObject::connect(progress, &UpdateProgressWindowController::displayChanged, &app, [&] {
        if (transferSeconds != 0)
            return;
        const double now = timer.nsecsElapsed() / 1e9;
        if (firstPanelUpdate < 0)
            firstPanelUpdate = now;
        lastPanelUpdate = now;
        ++panelUpdates;
        if (progress->statusLabel()->text().startsWith(QStringLiteral("正在校验"))) {
            transferSeconds = now;
            transferCpu = cpuSeconds(selfUsage()) - cpuSeconds(before);
        }
    });
    const int status = app.exec();
    if (status != 0 || !installReady || transferSeconds == 0) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(alerts.shown));
        return 1;
    }
    // The rate between the first and the last change: intervals per second.
    const double span = lastPanelUpdate - firstPanelUpdate;
    std::printf("ok=1 seconds=%.4f cpu=%.4f panel_updates=%llu panel_per_second=%.1f maxrss_kib=%ld\n", transferSeconds,
                transferCpu, static_cast<unsigned long long>(panelUpdates), span > 0 ? (panelUpdates - 1) / span : 0.0,
                selfUsage().ru_maxrss);
    return 0;
}

int serve(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestHttpServer server;
    server.setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::file(app.arguments().at(2)));
    std::printf("port=%u\n", unsigned(server.port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    } // the server thread serves until stdin closes
    return 0;
}

int measure(char **command)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t child = fork();
    if (child == 0) {
        // What the tool prints is not part of the measurement's output.
        if (const int null = open("/dev/null", O_WRONLY); null >= 0)
            dup2(null, STDOUT_FILENO);
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0)
        return 1;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::printf("ok=%d seconds=%.4f cpu=%.4f maxrss_kib=%ld\n", ok ? 1 : 0, timer.nsecsElapsed() / 1e9, cpuSeconds(usage),
                usage.ru_maxrss);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 4)
        return verify(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (mode == "download" && argc == 5)
        return download(argc, argv);
    if (mode == "serve" && argc == 3)
        return serve(argc, argv);
    if (mode == "measure" && argc >= 3)
        return measure(argv + 2);
    std::fprintf(stderr, "usage: bench_update verify FILE SHA | download URL SIZE SHA | serve FILE | measure PROGRAM ARGS...\n");
    return 2;
}
