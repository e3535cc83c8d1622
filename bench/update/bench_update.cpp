// Measurements for bench/update/run.sh, one per process so that peak memory is the run's own:
//   bench_update verify FILE SHA256          the package digest as the updater computes it
//   bench_update download URL SIZE SHA256    a download through AutoUpdater, progress window shown:
//                                            seconds to the end of the transfer (the downloader's
//                                            count reaching SIZE, or its word that the digest is
//                                            being finished), ready_seconds to the package verified
//                                            and the apply script ready
//   bench_update transfer URL SIZE           the same download with no digest to compare (it is
//                                            then refused without one): the transfer alone
//   bench_update cut URL SIZE SHA256         a download that the server breaks, quit while it
//                                            waits to reconnect; what arrived stays
//   bench_update serve FILE                  serves FILE at /pkg.dmg on 127.0.0.1 (with ranges)
//                                            until stdin closes; on stdin, "file PATH FILE" serves
//                                            FILE at PATH the same way, "cut PATH OFFSET" serves
//                                            it at PATH too, an answer from the start broken at
//                                            OFFSET, "endless PATH" serves at PATH a body that never
//                                            ends, with no length announced, and "sent" prints the
//                                            body bytes sent so far
//   bench_update check URL                   an interactive update check against URL: seconds to
//                                            its alert and the growth of peak memory over the run
//                                            before it (a first check warms the network stack up)
//   bench_update endless URL SIZE            a download through AutoUpdater from a server that sends
//                                            without end, for a manifest size of SIZE: most_on_disk
//                                            (the largest the partial file and the package ever
//                                            were, looked at without pause), written (every byte
//                                            the process handed to write() meanwhile) and kept
//                                            (what stays in the updates folder after it failed)
//   bench_update measure PROGRAM ARGS...     runs a peer tool (its output discarded) and measures it
// Each prints one line of key=value pairs.

#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "core/Alert.h"
#include "update/AutoUpdater.h"
#include "update/ManifestFetch.h"
#include "update/PackageDigest.h"
#include "ui/StandardUpdateUserDriver.h"
#include "ui/UpdateProgressWindowController.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// Answers nothing: a benchmark run that shows an alert has ended (and, unless one was expected,
// failed).
class FailingAlerts final : public AlertPresenter
{
public:
    QString shown;
    QString message;
    AlertResponse run(const AlertRequest &request) override
    {
        message = request.messageText;
        shown = request.messageText + QStringLiteral(": ") + request.informativeText;
        QCoreApplication::exit(2);
        return {};
    }
};

enum class Expect { Install, Refusal, Break };

// The standard driver (the progress window shown, as in the application), with the download's
// own facts noted on their way to it: the end of the transfer is the downloader's count reaching
// the package's size, or its word that the digest is being finished, whatever the panel shows.
class ObservingDriver final : public UpdateUserDriver
{
public:
    explicit ObservingDriver(AlertPresenter &alerts) : m_inner(alerts) {}
    StandardUpdateUserDriver &inner() { return m_inner; }
    std::function<void(const DownloadProgress &)> onProgress;
    std::function<void()> onVerifying;

    Choice showCheckOutcome(const UpdateCheckDecision &decision, const QString &currentVersion) override
    {
        return m_inner.showCheckOutcome(decision, currentVersion);
    }
    void showFailedInstall(const FailedInstall &failure, const QString &runningVersion, bool packageRemoved) override
    {
        m_inner.showFailedInstall(failure, runningVersion, packageRemoved);
    }
    void showDownloadStarted(const QString &version, const QString &fileName) override { m_inner.showDownloadStarted(version, fileName); }
    void showDownloadProgress(const DownloadProgress &progress) override
    {
        if (onProgress)
            onProgress(progress);
        m_inner.showDownloadProgress(progress);
    }
    void showVerifying() override
    {
        if (onVerifying)
            onVerifying();
        m_inner.showVerifying();
    }
    void showPreparingInstall() override { m_inner.showPreparingInstall(); }
    void showReadyToInstall() override { m_inner.showReadyToInstall(); }
    void showUpdateError(const UpdateFailure &failure) override { m_inner.showUpdateError(failure); }
    void dismiss() override { m_inner.dismiss(); }

private:
    StandardUpdateUserDriver m_inner;
};

int download(int argc, char **argv, Expect expect)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    FailingAlerts alerts;
    ObservingDriver driver(alerts);
    QNetworkAccessManager network;
    AutoUpdater updater(driver, settings, &network, UpdaterRig::environment(QUrl(QStringLiteral("http://127.0.0.1:1/unused.json"))));
    bool installReady = false;
    double readySeconds = 0;
    QElapsedTimer timer;
    updater.setScriptStarter([&](const QString &, const QStringList &, const QProcessEnvironment &, QString *, qint64 *) {
        readySeconds = timer.nsecsElapsed() / 1e9;
        installReady = true;
        return true;
    });
    updater.setApplicationTerminator([] { QCoreApplication::quit(); });

    const qint64 size = arguments.at(3).toLongLong();
    const ReleaseArtifact artifact{arguments.at(2), QStringLiteral("QuelmariDesign-bench.dmg"), size,
                                   expect == Expect::Refusal ? QString() : arguments.at(4), std::nullopt};
    const rusage before = selfUsage();
    double transferSeconds = 0;
    double transferCpu = 0;
    qint64 received = 0;
    quint64 panelUpdates = 0;
    double firstPanelUpdate = -1;
    double lastPanelUpdate = 0;
    const auto transferEnded = [&] {
        if (transferSeconds != 0)
            return;
        transferSeconds = timer.nsecsElapsed() / 1e9;
        transferCpu = cpuSeconds(selfUsage()) - cpuSeconds(before);
    };
    driver.onProgress = [&](const DownloadProgress &progress) {
        received = progress.received;
        if (expect == Expect::Break && progress.reconnecting) {
            QCoreApplication::exit(3); // quits while it waits to reconnect; what arrived stays
            return;
        }
        if (progress.total > 0 && progress.received >= progress.total)
            transferEnded();
    };
    driver.onVerifying = transferEnded;

    timer.start();
    updater.startDownload(QStringLiteral("9.9.9"), artifact);
    UpdateProgressWindowController *progress = driver.inner().progressController();
    if (!progress) {
        std::fprintf(stderr, "no progress window\n");
        return 1;
    }
    QObject::connect(progress, &UpdateProgressWindowController::displayChanged, &app, [&] {
        if (transferSeconds != 0)
            return;
        const double now = timer.nsecsElapsed() / 1e9;
        if (firstPanelUpdate < 0)
            firstPanelUpdate = now;
        lastPanelUpdate = now;
        ++panelUpdates;
    });
    const int status = app.exec();
    const double endSeconds = timer.nsecsElapsed() / 1e9;
    if (expect == Expect::Refusal || expect == Expect::Break) {
        const bool ok = expect == Expect::Refusal
            ? status == 2 && alerts.message == QStringLiteral("安装包校验未通过") && transferSeconds > 0 && received == size
            : status == 3;
        if (!ok)
            std::fprintf(stderr, "unexpected end (status %d, %lld bytes): %s\n", status, static_cast<long long>(received),
                         qPrintable(alerts.shown));
        // The transfer alone: to its last byte (the refusal needs no digest; removing the
        // refused file afterwards is not part of it).
        std::printf("ok=%d seconds=%.4f end_seconds=%.4f cpu=%.4f maxrss_kib=%ld start_rss_kib=%ld\n", ok ? 1 : 0,
                    transferSeconds, endSeconds, transferCpu, selfUsage().ru_maxrss, before.ru_maxrss);
        return ok ? 0 : 1;
    }
    if (status != 0 || !installReady || transferSeconds == 0 || received != size) {
        std::fprintf(stderr, "download failed (status %d, %lld bytes): %s\n", status, static_cast<long long>(received),
                     qPrintable(alerts.shown));
        std::printf("ok=0\n");
        return 1;
    }
    // The rate between the first and the last change: intervals per second.
    const double span = lastPanelUpdate - firstPanelUpdate;
    std::printf("ok=1 seconds=%.4f ready_seconds=%.4f cpu=%.4f panel_updates=%llu panel_per_second=%.1f maxrss_kib=%ld "
                "start_rss_kib=%ld\n",
                transferSeconds, readySeconds, transferCpu, static_cast<unsigned long long>(panelUpdates),
                span > 0 ? (panelUpdates - 1) / span : 0.0, selfUsage().ru_maxrss, before.ru_maxrss);
    return 0;
}

// Bytes this process has handed to write() so far.
qint64 bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// What an endless server sends again and again; the package is its first bytes.
QByteArray endlessBlock()
{
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 7919) >> 3);
    return block;
}

int endless(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qint64 size = arguments.at(3).toLongLong();
    const QByteArray block = endlessBlock();
    Sha256Stream digest;
    for (qint64 at = 0; at < size; at += block.size())
        digest.add(block.first(std::min<qint64>(block.size(), size - at)));
    const QString sha = QString::fromLatin1(digest.finish().value_or(QByteArray()).toHex());

    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    FailingAlerts alerts;
    StandardUpdateUserDriver driver(alerts);
    QNetworkAccessManager network;
    const UpdateEnvironment environment = UpdaterRig::environment(QUrl(QStringLiteral("http://127.0.0.1:1/unused.json")));
    AutoUpdater updater(driver, settings, &network, environment);
    bool installed = false;
    updater.setScriptStarter([&](const QString &, const QStringList &, const QProcessEnvironment &, QString *, qint64 *) {
        installed = true;
        QCoreApplication::exit(1);
        return true;
    });
    updater.setApplicationTerminator([] {});

    const QString updates = environment.updatesDir();
    const QByteArray watched[] = {QFile::encodeName(updates + QStringLiteral("/.package.partial")),
                                  QFile::encodeName(updates + QStringLiteral("/QuelmariDesign-bench.dmg"))};
    std::atomic_bool running{true};
    std::atomic<qint64> most{0};
    std::thread watcher([&] {
        while (running.load()) {
            for (const QByteArray &path : watched) {
                struct stat info {};
                if (::stat(path.constData(), &info) == 0 && info.st_size > most.load())
                    most.store(info.st_size);
            }
        }
    });
    const qint64 before = bytesWritten();
    updater.startDownload(QStringLiteral("9.9.9"), ReleaseArtifact{arguments.at(2), QStringLiteral("QuelmariDesign-bench.dmg"),
                                                                   size, sha, std::nullopt});
    app.exec();
    const qint64 written = bytesWritten() - before;
    running.store(false);
    watcher.join();
    qint64 kept = 0;
    for (QDirIterator it(updates, QDir::Files | QDir::Hidden); it.hasNext();)
        kept += it.nextFileInfo().size();
    const bool ok = !installed && alerts.message == QStringLiteral("下载更新失败") && before >= 0;
    if (!ok)
        std::fprintf(stderr, "unexpected end: %s\n", qPrintable(alerts.shown));
    std::printf("ok=%d size=%lld most_on_disk=%lld written=%lld kept=%lld\n", ok ? 1 : 0, static_cast<long long>(size),
                static_cast<long long>(most.load()), static_cast<long long>(written), static_cast<long long>(kept));
    return ok ? 0 : 1;
}

int serve(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestHttpServer server;
    TestHttpServer::Route route = TestHttpServer::Route::file(app.arguments().at(2));
    route.headers.append(std::pair<QByteArray, QByteArray>("ETag", "\"bench\""));
    route.acceptRanges = true;
    server.setRoute(QStringLiteral("/pkg.dmg"), route);
    std::printf("port=%u\n", unsigned(server.port()));
    std::fflush(stdout);
    std::string line;
    // The server thread serves until stdin closes.
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(u' ', Qt::SkipEmptyParts);
        if (words.size() == 3 && words[0] == u"file") {
            TestHttpServer::Route file = TestHttpServer::Route::file(words[2]);
            file.headers = route.headers;
            file.acceptRanges = true;
            server.setRoute(words[1], file);
            std::printf("ok=1\n");
        } else if (words.size() == 3 && words[0] == u"cut") {
            TestHttpServer::Route cut = route;
            cut.breakAt = {words[2].toLongLong()};
            server.setRoute(words[1], cut);
            std::printf("ok=1\n");
        } else if (words.size() == 2 && words[0] == u"endless") {
            TestHttpServer::Route endless = TestHttpServer::Route::ok(endlessBlock());
            endless.endless = true;
            endless.contentLength = false;
            server.setRoute(words[1], endless);
            std::printf("ok=1\n");
        } else if (words.size() == 1 && words[0] == u"sent") {
            std::printf("body_bytes=%lld\n", static_cast<long long>(server.bodyBytesSent()));
        } else {
            std::printf("ok=0\n");
        }
        std::fflush(stdout);
    }
    return 0;
}

int check(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QUrl url(app.arguments().at(2));
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    QNetworkAccessManager network;
    const auto runCheck = [&](const QUrl &manifestUrl, QString *message) {
        FailingAlerts alerts;
        StandardUpdateUserDriver driver(alerts);
        AutoUpdater updater(driver, settings, &network, UpdaterRig::environment(manifestUrl));
        updater.checkForUpdates(true, nullptr);
        // A check that never ends is what the row is there to catch.
        QTimer::singleShot(60'000, &app, [] { QCoreApplication::exit(3); });
        const int status = app.exec();
        *message = alerts.message;
        return status;
    };
    QString warmUp;
    QUrl missing = url;
    missing.setPath(QStringLiteral("/warm-up.json"));
    runCheck(missing, &warmUp);

    const long before = selfUsage().ru_maxrss;
    QElapsedTimer timer;
    timer.start();
    QString message;
    const int status = runCheck(url, &message);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = status == 2 && message == QStringLiteral("检查更新失败");
    std::printf("ok=%d seconds=%.3f rss_growth_kib=%ld cap_kib=%lld\n", ok ? 1 : 0, seconds,
                selfUsage().ru_maxrss - before, static_cast<long long>(ManifestFetch::manifestCapBytes / 1024));
    return ok ? 0 : 1;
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
        return download(argc, argv, Expect::Install);
    if (mode == "transfer" && argc == 4)
        return download(argc, argv, Expect::Refusal);
    if (mode == "cut" && argc == 5)
        return download(argc, argv, Expect::Break);
    if (mode == "serve" && argc == 3)
        return serve(argc, argv);
    if (mode == "check" && argc == 3)
        return check(argc, argv);
    if (mode == "endless" && argc == 4)
        return endless(argc, argv);
    if (mode == "measure" && argc >= 3)
        return measure(argv + 2);
    std::fprintf(stderr, "usage: bench_update verify FILE SHA | download URL SIZE SHA | transfer URL SIZE | cut URL SIZE SHA | serve FILE\n"
                         "       | check URL | endless URL SIZE | measure PROGRAM ARGS...\n");
    return 2;
}
