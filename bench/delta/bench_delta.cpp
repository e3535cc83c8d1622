// A release of a bundle whose frameworks did not change: hundreds of MB of incompressible framework
// files kept, the executable relinked and a resource edited. Measures, in the same run: the delta's
// bytes against the full image's; the time to build the new bundle per GiB against copying the
// bundle, and its peak memory; and, through the update service against a server on 127.0.0.1,
// request to ready-to-install on the delta road against the full package's road, with the bytes
// the server sent on the delta road. bench/delta/run.sh makes the rows; this prints one line per
// measurement, tab-separated:
//   result KEY OURS PEER RATIO VALUE LIMIT   (VALUE and LIMIT are numbers for the verdict)
//   fail KEY WHY
// KEY: bytes, build, memory, make, ready, fetched. QUELMARI_BENCH_FORCE_FAIL=delta-build fails
// build and memory, delta-road fails ready and fetched.
//   bench_delta --work DIR [--executable FILE] [--frameworks-mb 300] [--runs 5]
//   bench_delta --apply BASE DELTA TARGET   (a measured child: the building)
//   bench_delta --road delta|full INSTALLED VERSION PACKAGE_URL SIZE SHA256 DELTA_URL SIZE SHA256
//                                           (a measured child: one update through AutoUpdater)
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "core/Alert.h"
#include "core/AppConfig.h"
#include "platform/FileTree.h"
#include "update/AutoUpdater.h"
#include "update/BundleDelta.h"
#include "update/ManifestSignature.h"
#include "ui/StandardUpdateUserDriver.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Options
{
    QString work;
    QString executable; // the product's own, when built; else this program
    qint64 frameworksMb = 300;
    int runs = 5;
};

[[noreturn]] void usage(const char *program)
{
    std::fprintf(stderr, "usage: %s --work DIR [--executable FILE] [--frameworks-mb N] [--runs R] | --apply BASE DELTA TARGET | --road ...\n",
                 program);
    std::exit(2);
}

bool writeBytes(const QString &path, const QByteArray &bytes, int mode = 0644)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

QByteArray noise(qint64 size, quint64 seed)
{
    std::mt19937_64 generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint64 *>(bytes.data());
    for (qint64 i = 0; i < size / 8; ++i)
        words[i] = generator();
    return bytes;
}

// A relinked executable: a few bytes inserted in its code, so every address after them moves by
// as much, a function's worth rewritten, and the signature's page hashes at its end all new.
QByteArray relinked(const QByteArray &old)
{
    QByteArray next = old;
    const qsizetype at = old.size() * 2 / 5;
    next.insert(at, QByteArray("\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90\x90", 16));
    std::mt19937 generator(7);
    for (qsizetype i = at + 4096; i + 4 < next.size(); i += 4096) // one moved address per page
        next[i] = char(quint8(next.at(i)) + 16);
    const QByteArray rewritten = noise(64 * 1024, 11);
    next.replace(next.size() / 2, rewritten.size(), rewritten);
    const QByteArray signature = noise(qMin<qsizetype>(256 * 1024, next.size() / 20), 12);
    next.replace(next.size() - signature.size(), signature.size(), signature);
    return next;
}

QByteArray stylesheet(int release)
{
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += ".tool-" + QByteArray::number(i) + " { margin: " + QByteArray::number(i % 7 + (i == 1234 ? release : 0))
              + "px; color: #" + QByteArray::number(i * 2654435761u % 0xFFFFFF, 16) + "; }\n";
    return text;
}

// The bundle's own names its executable, which the update service's check of a built bundle reads.
QByteArray plist(const char *version, const char *executable = nullptr)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n")
         + (executable ? QByteArray("<key>CFBundleExecutable</key><string>") + executable + "</string>\n" : QByteArray())
         + "<key>CFBundleShortVersionString</key><string>" + version + "</string>\n</dict></plist>\n";
}

// Frameworks as a bundle carries them: a big web engine, a few smaller libraries, version links.
bool makeBundle(const QString &root, qint64 frameworksMb, const QByteArray &executable, const QByteArray &css,
                const char *version)
{
    const QString contents = root + QStringLiteral("/Contents");
    if (!QDir().mkpath(contents + QStringLiteral("/MacOS")) || !QDir().mkpath(contents + QStringLiteral("/Resources")))
        return false;
    const QList<std::pair<QString, int>> frameworks{{QStringLiteral("QtWebEngineCore"), 60}, {QStringLiteral("QtCore"), 10},
                                                   {QStringLiteral("QtGui"), 10},           {QStringLiteral("QtWidgets"), 8},
                                                   {QStringLiteral("QtNetwork"), 6},        {QStringLiteral("QtQml"), 6}};
    quint64 seed = 100;
    for (const auto &[name, percent] : frameworks) {
        const QString framework = contents + QStringLiteral("/Frameworks/%1.framework").arg(name);
        const QString versionA = framework + QStringLiteral("/Versions/A");
        if (!QDir().mkpath(versionA + QStringLiteral("/Resources")))
            return false;
        if (!writeBytes(versionA + u'/' + name, noise(frameworksMb * percent / 100 * 1024 * 1024, ++seed), 0755)
            || !writeBytes(versionA + QStringLiteral("/Resources/Info.plist"), plist("6.4.2"))
            || !QFile::link(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current"))
            || !QFile::link(QStringLiteral("Versions/Current/") + name, framework + u'/' + name))
            return false;
    }
    return writeBytes(contents + QStringLiteral("/Info.plist"), plist(version, "QuelmariDesign"))
        && writeBytes(contents + QStringLiteral("/MacOS/QuelmariDesign"), executable, 0755)
        && writeBytes(contents + QStringLiteral("/Resources/board.css"), css)
        && writeBytes(contents + QStringLiteral("/Resources/icon.icns"), noise(512 * 1024, 5));
}

qint64 treeBytes(const QString &root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// The full image as a compressed disk image holds it: the ISO 9660 image of the bundle, zstd -3,
// written to out (the package the full road fetches). Its size, or -1.
qint64 compress(const QString &path, const QString &outPath)
{
    QFile in(path);
    QFile out(outPath);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return -1;
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    std::vector<char> input(1 << 20), output(ZSTD_CStreamOutSize());
    qint64 total = 0;
    bool last = false;
    while (!last) {
        const qint64 got = in.read(input.data(), qint64(input.size()));
        last = got <= 0;
        ZSTD_inBuffer inBuffer{input.data(), size_t(std::max<qint64>(got, 0)), 0};
        size_t left = 0;
        do {
            ZSTD_outBuffer outBuffer{output.data(), output.size(), 0};
            left = ZSTD_compressStream2(context, &outBuffer, &inBuffer, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                ZSTD_freeCCtx(context);
                return -1;
            }
            if (out.write(output.data(), qint64(outBuffer.pos)) != qint64(outBuffer.pos)) {
                ZSTD_freeCCtx(context);
                return -1;
            }
            total += qint64(outBuffer.pos);
        } while (last ? left != 0 : inBuffer.pos < inBuffer.size);
    }
    ZSTD_freeCCtx(context);
    return total;
}

struct ChildRun
{
    bool ok = false;
    double seconds = 0;
    QByteArray out;
};

// Runs a program to its end; its wall time and what it printed.
ChildRun runChild(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    ChildRun run;
    run.ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    run.out = process.readAllStandardOutput();
    return run;
}

// The kernel's peak and current resident memory of this process, in KiB.
long statusKib(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

long valueOf(const QByteArray &out, const QByteArray &key)
{
    for (const QByteArray &item : out.simplified().split(' '))
        if (item.startsWith(QByteArray(key + '=')))
            return item.mid(key.size() + 1).toLong();
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QString spread(const std::vector<double> &values, const char *format)
{
    if (values.size() < 2)
        return {};
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral(" [%1–%2]").arg(QString::asprintf(format, *low), QString::asprintf(format, *high));
}

// One measurement's line for run.sh: its cells and the figures its verdict is judged from.
void result(const char *key, const QString &ours, const QString &peer, const QString &ratio, double value = 0,
            double limit = 0)
{
    std::printf("result\t%s\t%s\t%s\t%s\t%.6g\t%.6g\n", key, qPrintable(ours), qPrintable(peer), qPrintable(ratio), value,
                limit);
    std::fflush(stdout);
}

void fail(const char *key, const QString &why)
{
    std::printf("fail\t%s\t%s\n", key, qPrintable(QString(why).replace(u'\t', u' ').replace(u'\n', u' ')));
    std::fflush(stdout);
}

bool forced(const char *key)
{
    return qEnvironmentVariable("QUELMARI_BENCH_FORCE_FAIL") == QLatin1String(key);
}

// The peak after building, and the process's own size before it: what building adds.
int applyChild(const QString &base, const QString &delta, const QString &target)
{
    const long before = statusKib("VmHWM:");
    const BundleDelta::Applied applied = BundleDelta::apply(base, delta, target);
    if (applied.failure != BundleDelta::Failure::None) {
        std::fprintf(stderr, "apply failed (%d): %s\n", int(applied.failure), qPrintable(applied.detail));
        return 1;
    }
    std::printf("hwm_kib=%ld before_kib=%ld\n", statusKib("VmHWM:"), before);
    return 0;
}

// Answers nothing: an alert ends the run, which then failed.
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

QString scriptValue(const QByteArray &script, const QString &name)
{
    const QRegularExpression line(QStringLiteral("\n") + name + QStringLiteral("=\"(.*)\"\n"));
    return line.match(QString::fromUtf8(script)).captured(1);
}

// One update as the application makes it (a build with a publisher key, the standard driver and
// its window): from the request to the moment the apply script would start, on the road asked for.
// The delta road is offered a delta from the running version; the full road none.
int roadChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool deltaRoad = arguments.at(2) == QStringLiteral("delta");
    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    FailingAlerts alerts;
    StandardUpdateUserDriver driver(alerts);
    QNetworkAccessManager network;
    UpdateEnvironment environment = UpdaterRig::environment(QUrl(QStringLiteral("http://127.0.0.1:1/unused.json")));
    environment.bundlePath = arguments.at(3);
    AutoUpdater updater(driver, settings, &network, environment);
    const std::optional<ManifestSignature::KeyPair> keys = ManifestSignature::generateKeyPair();
    if (!keys) {
        std::fprintf(stderr, "no key pair\n");
        return 1;
    }
    updater.setUpdatePublicKey(keys->publicKeyText);
    QElapsedTimer timer;
    double readySeconds = 0;
    QByteArray script;
    updater.setScriptStarter([&](const QString &, const QStringList &scriptArguments, const QProcessEnvironment &, QString *,
                                 qint64 *) {
        readySeconds = double(timer.nsecsElapsed()) / 1e9;
        QFile file(scriptArguments.value(0));
        script = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        return true;
    });
    updater.setApplicationTerminator([] { QCoreApplication::quit(); });

    ReleaseArtifact artifact{arguments.at(5), QStringLiteral("QuelmariDesign-bench.dmg"), arguments.at(6).toLongLong(),
                             arguments.at(7), std::nullopt};
    if (deltaRoad)
        artifact.deltas = {ReleaseDelta{AppConfig::currentVersion(), arguments.at(8), arguments.at(9).toLongLong(), arguments.at(10)}};
    // A road that never ends is what the row is there to catch.
    QTimer::singleShot(600'000, &app, [] { QCoreApplication::exit(3); });
    timer.start();
    updater.startDownload(arguments.at(4), artifact);
    const int status = app.exec();
    const long maxrss = [] {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }();
    // The script says which road it is at the end of: a built bundle, or the image.
    const QString built = scriptValue(script, QStringLiteral("BUILT_APP"));
    const QString image = scriptValue(script, QStringLiteral("DMG_PATH"));
    const bool onItsRoad = deltaRoad ? !built.isEmpty() && image.isEmpty() : built.isEmpty() && !image.isEmpty();
    if (status != 0 || readySeconds == 0 || !onItsRoad) {
        const QString why = status == 3 ? QStringLiteral("no apply script after 10 minutes")
            : status != 0               ? QStringLiteral("it ended in an alert: ") + alerts.shown
            : readySeconds == 0         ? QStringLiteral("it ended with no apply script")
            : deltaRoad                 ? QStringLiteral("it fell back to the full package")
                                        : QStringLiteral("its script names no image");
        std::printf("ok=0 %s\n", qPrintable(why));
        return 1;
    }
    std::printf("ok=1 ready_seconds=%.4f maxrss_kib=%ld\n", readySeconds, maxrss);
    return 0;
}

QString sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? QString::fromLatin1(hash.result().toHex()) : QString();
}

// What the road rows are made of, from the same rounds.
struct Roads
{
    QString why; // empty when every run went as it should
    std::vector<double> delta, full;
    qint64 mostFetched = 0; // the most the server sent in one run of the delta road
};

// Serves the full package and the delta on 127.0.0.1 and runs both roads in turn, each update in a
// process and a home of its own; the server's log says what each run fetched.
Roads measureRoads(const Options &options, const QString &installed, const QString &package, const QString &delta)
{
    Roads roads;
    TestHttpServer server;
    const auto served = [](const QString &path) {
        TestHttpServer::Route route = TestHttpServer::Route::file(path);
        route.headers.append(std::pair<QByteArray, QByteArray>("ETag", "\"bench\""));
        route.acceptRanges = true;
        return route;
    };
    const QString packagePath = QStringLiteral("/QuelmariDesign-2.3.4.dmg");
    const QString deltaPath = QStringLiteral("/2.3.3-2.3.4.delta");
    server.setRoute(packagePath, served(package));
    server.setRoute(deltaPath, served(delta));
    const QStringList common{installed,
                             QStringLiteral("2.3.4"),
                             server.url(packagePath).toString(),
                             QString::number(QFileInfo(package).size()),
                             sha256Of(package),
                             server.url(deltaPath).toString(),
                             QString::number(QFileInfo(delta).size()),
                             sha256Of(delta)};
    const QString home = options.work + QStringLiteral("/home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString beside = QFileInfo(installed).absolutePath();
    for (int run = 0; run <= options.runs; ++run) { // run 0 warms up
        for (const bool deltaRoad : {true, false}) {
            // Nothing of the run before: no download kept, no bundle built beside the installed one.
            FileTree::removeTree(home);
            QDir().mkpath(home);
            for (const QString &name : QDir(beside).entryList({QStringLiteral(".quelmari-update-*")}, QDir::Dirs | QDir::Hidden))
                FileTree::removeTree(beside + u'/' + name);
            const qsizetype packageAsked = server.requestCount(packagePath.toUtf8());
            const qsizetype deltaAsked = server.requestCount(deltaPath.toUtf8());
            const qint64 sentBefore = server.bodyBytesSent();
            const QString road = deltaRoad ? QStringLiteral("delta") : QStringLiteral("full");
            QProcess process;
            process.setProcessEnvironment(environment);
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--road"), road} + common);
            const bool ended = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit;
            const QByteArray out = process.readAllStandardOutput();
            const qint64 sent = server.bodyBytesSent() - sentBefore;
            const qsizetype packageFetches = server.requestCount(packagePath.toUtf8()) - packageAsked;
            const qsizetype deltaFetches = server.requestCount(deltaPath.toUtf8()) - deltaAsked;
            const double seconds = QString::fromLatin1(out).section(QStringLiteral("ready_seconds="), 1).section(u' ', 0, 0).toDouble();
            if (!ended || process.exitCode() != 0 || !out.startsWith("ok=1") || seconds <= 0) {
                roads.why = QStringLiteral("the %1 road's run %2 failed: %3")
                                .arg(road)
                                .arg(run)
                                .arg(out.startsWith("ok=0 ") ? QString::fromUtf8(out.mid(5).trimmed())
                                                             : QStringLiteral("exit status %1").arg(process.exitCode()));
                return roads;
            }
            if (deltaRoad ? packageFetches != 0 || deltaFetches != 1 : packageFetches != 1 || deltaFetches != 0) {
                roads.why = QStringLiteral("the %1 road's run %2 asked for the package %3 times and the delta %4 times")
                                .arg(road)
                                .arg(run)
                                .arg(packageFetches)
                                .arg(deltaFetches);
                return roads;
            }
            if (deltaRoad)
                roads.mostFetched = std::max(roads.mostFetched, sent);
            if (run == 0)
                continue;
            if (deltaRoad) {
                roads.delta.push_back(seconds);
            } else {
                roads.full.push_back(seconds);
            }
        }
    }
    FileTree::removeTree(home);
    return roads;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 11 && std::strcmp(argv[1], "--road") == 0)
        return roadChild(argc, argv);
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 5 && arguments.at(1) == QStringLiteral("--apply"))
        return applyChild(arguments.at(2), arguments.at(3), arguments.at(4));
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (i + 1 >= arguments.size())
            usage(argv[0]);
        if (argument == QStringLiteral("--work"))
            options.work = arguments.at(++i);
        else if (argument == QStringLiteral("--frameworks-mb"))
            options.frameworksMb = arguments.at(++i).toLongLong();
        else if (argument == QStringLiteral("--executable"))
            options.executable = arguments.at(++i);
        else if (argument == QStringLiteral("--runs"))
            options.runs = std::max(1, arguments.at(++i).toInt());
        else
            usage(argv[0]);
    }
    if (options.work.isEmpty() || options.frameworksMb <= 0)
        usage(argv[0]);

    FileTree::removeTree(options.work);
    const QString oldBundle = options.work + QStringLiteral("/old/Quelmari Design.app");
    const QString newBundle = options.work + QStringLiteral("/new/Quelmari Design.app");
    // The executable as the last release linked it: the product's own when it is built, else this
    // program, a real one too.
    QFile self(options.executable.isEmpty() ? QCoreApplication::applicationFilePath() : options.executable);
    if (!self.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(self.fileName()));
        return 1;
    }
    const QByteArray oldExecutable = self.readAll();
    if (!makeBundle(oldBundle, options.frameworksMb, oldExecutable, stylesheet(1), "2.3.3")
        || !makeBundle(newBundle, options.frameworksMb, relinked(oldExecutable), stylesheet(2), "2.3.4")) {
        std::fprintf(stderr, "cannot make the bundles in %s\n", qPrintable(options.work));
        return 1;
    }
    const qint64 bundleBytes = treeBytes(newBundle);
    const double gib = double(bundleBytes) / double(1 << 30);

    // The delta, as the publisher makes it.
    const QString delta = options.work + QStringLiteral("/update.delta");
    QElapsedTimer timer;
    timer.start();
    const BundleDelta::Created created = BundleDelta::create(oldBundle, newBundle, delta);
    const double createSeconds = double(timer.nsecsElapsed()) / 1e9;
    if (!created.ok) {
        std::fprintf(stderr, "create failed: %s\n", qPrintable(created.error));
        return 1;
    }
    result("make", QStringLiteral("%1 s").arg(createSeconds, 0, 'f', 2), QStringLiteral("—"), QStringLiteral("—"), createSeconds);

    // The full image it stands beside, and the package the full road fetches.
    const QString image = options.work + QStringLiteral("/full.iso");
    const QString package = options.work + QStringLiteral("/full.dmg");
    qint64 imageBytes = -1;
    QString noImage = QStringLiteral("no image: xorriso is missing");
    if (!QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) {
        QProcess xorriso;
        xorriso.setProcessChannelMode(QProcess::MergedChannels);
        xorriso.start(QStringLiteral("xorriso"), {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                                                  QStringLiteral("-R"), QStringLiteral("-o"), image, options.work + QStringLiteral("/new")});
        const bool made = xorriso.waitForFinished(-1) && xorriso.exitStatus() == QProcess::NormalExit && xorriso.exitCode() == 0;
        imageBytes = made ? compress(image, package) : -1;
        noImage = made ? QStringLiteral("the image could not be compressed") : QStringLiteral("xorriso failed: ")
                                                                                  + QString::fromLocal8Bit(xorriso.readAll().trimmed());
    }
    if (imageBytes > 0) {
        const double share = 100.0 * double(created.size) / double(imageBytes);
        result("bytes", QStringLiteral("%1 MB for a %2 MB bundle").arg(created.size / 1e6, 0, 'f', 2).arg(bundleBytes / 1e6, 0, 'f', 0),
               QStringLiteral("%1 MB (full image, ISO 9660 with zstd -3)").arg(imageBytes / 1e6, 0, 'f', 1),
               QStringLiteral("%1 %").arg(share, 0, 'f', 2), share);
    } else {
        fail("bytes", noImage);
    }

    // Building the new bundle from the installed one, against what the full package costs once
    // it is downloaded: its SHA-256 checked, its bundle copied out of the image.
    if (forced("delta-build")) {
        fail("build", QStringLiteral("forced to fail"));
        fail("memory", QStringLiteral("forced to fail"));
    } else {
        const QString target = options.work + QStringLiteral("/staged/Quelmari Design.app");
        const QString copy = options.work + QStringLiteral("/copy/Quelmari Design.app");
        QDir().mkpath(options.work + QStringLiteral("/staged"));
        QDir().mkpath(options.work + QStringLiteral("/copy"));
        std::vector<double> applySeconds, fullSeconds;
        long peakKib = 0, beforeKib = 0;
        const QString cp = QStandardPaths::findExecutable(QStringLiteral("cp"));
        // OpenSSL's SHA-256, as the client's digest of a package uses.
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        // Without the package there is nothing to compare with; the memory is measured all the same.
        const bool compared = imageBytes > 0;
        QString why;
        for (int run = 0; run <= options.runs && why.isEmpty(); ++run) { // run 0 warms the page cache
            FileTree::removeTree(target);
            FileTree::removeTree(copy);
            const ChildRun applied = runChild(QCoreApplication::applicationFilePath(),
                                              {QStringLiteral("--apply"), oldBundle, delta, target});
            ChildRun checked, copied;
            checked.ok = copied.ok = true;
            if (compared) {
                checked = runChild(openssl, {QStringLiteral("dgst"), QStringLiteral("-sha256"), package});
                copied = runChild(cp, {QStringLiteral("-a"), newBundle, copy});
            }
            if (!applied.ok || !checked.ok || !copied.ok) {
                why = !applied.ok ? QStringLiteral("building it failed (run %1)").arg(run)
                    : !checked.ok ? QStringLiteral("openssl dgst failed (run %1)").arg(run)
                                  : QStringLiteral("cp -a failed (run %1)").arg(run);
                break;
            }
            if (run == 0)
                continue;
            applySeconds.push_back(applied.seconds / gib);
            fullSeconds.push_back((checked.seconds + copied.seconds) / gib);
            peakKib = std::max(peakKib, valueOf(applied.out, "hwm_kib"));
            beforeKib = std::max(beforeKib, valueOf(applied.out, "before_kib"));
        }
        FileTree::removeTree(target);
        FileTree::removeTree(copy);
        if (!why.isEmpty() || peakKib <= 0) {
            fail("build", why.isEmpty() ? QStringLiteral("no peak memory read") : why);
            fail("memory", why.isEmpty() ? QStringLiteral("no peak memory read") : why);
        } else {
            const double ours = median(applySeconds);
            const double peer = median(fullSeconds);
            // Building reads the installed bundle whole (its tree digest) and the result whole (the
            // target's) and clones or copies what did not change; the full package is read once and copied.
            if (!compared)
                fail("build", QStringLiteral("no full package to compare with: ") + noImage);
            else
                result("build", QStringLiteral("%1 s%2").arg(ours, 0, 'f', 2).arg(spread(applySeconds, "%.2f")),
                       QStringLiteral("%1 s%2 (full package's SHA-256 with openssl, then cp -a of its bundle)")
                           .arg(peer, 0, 'f', 2)
                           .arg(spread(fullSeconds, "%.2f")),
                       QStringLiteral("%1×").arg(peer > 0 ? ours / peer : 0, 0, 'f', 2), peer > 0 ? ours / peer : 1e9);
            const double patchedMib = double(oldExecutable.size()) / 1048576.0;
            const double addedMib = double(peakKib - beforeKib) / 1024.0;
            const double limitMib = 32 + 2 * patchedMib;
            result("memory",
                   QStringLiteral("%1 MiB above the process's %2 MiB, patching an executable of %3 MiB")
                       .arg(addedMib, 0, 'f', 1)
                       .arg(beforeKib / 1024.0, 0, 'f', 1)
                       .arg(patchedMib, 0, 'f', 1),
                   QStringLiteral("—"), QStringLiteral("—"), addedMib, limitMib);
        }
    }

    // Request to ready-to-install through the update service, on both roads in the same rounds.
    if (forced("delta-road")) {
        fail("ready", QStringLiteral("forced to fail"));
        fail("fetched", QStringLiteral("forced to fail"));
    } else if (imageBytes <= 0) {
        fail("ready", QStringLiteral("no full package to compare with: ") + noImage);
        fail("fetched", QStringLiteral("no full package to compare with: ") + noImage);
    } else {
        const Roads roads = measureRoads(options, oldBundle, package, delta);
        if (!roads.why.isEmpty()) {
            fail("ready", roads.why);
            fail("fetched", roads.why);
        } else {
            const double ours = median(roads.delta);
            const double peer = median(roads.full);
            // On a link slower than loopback each road takes its bytes' time more: the delta's is
            // ahead below this rate.
            const double evenMBps = ours > peer ? double(imageBytes - created.size) / 1e6 / (ours - peer) : 0;
            result("ready",
                   QStringLiteral("%1%2 (delta of %3 MB)").arg(ours, 0, 'f', 3).arg(spread(roads.delta, "%.3f")).arg(created.size / 1e6, 0, 'f', 2),
                   QStringLiteral("%1%2 (full package of %3 MB, same client and server%4)")
                       .arg(peer, 0, 'f', 3)
                       .arg(spread(roads.full, "%.3f"))
                       .arg(imageBytes / 1e6, 0, 'f', 1)
                       .arg(evenMBps > 0 ? QStringLiteral("; the delta is ahead on links below %1 MB/s").arg(evenMBps, 0, 'f', 0)
                                         : QString()),
                   QStringLiteral("%1").arg(peer > 0 ? ours / peer : 0, 0, 'f', 2), peer > 0 ? ours / peer : 1e9);
            result("fetched", QStringLiteral("%1 bytes").arg(roads.mostFetched), QStringLiteral("%1 bytes (the delta's size)").arg(created.size),
                   QStringLiteral("%1").arg(double(roads.mostFetched) / double(created.size), 0, 'f', 4),
                   double(roads.mostFetched), double(created.size));
        }
    }
    FileTree::removeTree(options.work);
    return 0;
}
