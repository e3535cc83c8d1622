// A release of a bundle whose frameworks did not change: hundreds of MB of incompressible framework
// files kept, the executable relinked and a resource edited. Measures the delta's bytes against the
// full image's, the time to build the new bundle per GiB of bundle against copying the bundle,
// and the peak memory of each, in the same run. Prints markdown rows for script/bench.
//   bench_delta --work DIR [--executable FILE] [--frameworks-mb 300] [--runs 5]
//   bench_delta --apply BASE DELTA TARGET   (the measured child)
#include "update/BundleDelta.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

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
    std::fprintf(stderr, "usage: %s --work DIR [--executable FILE] [--frameworks-mb N] [--runs R] | --apply BASE DELTA TARGET\n",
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

QByteArray plist(const char *version)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
                      "<key>CFBundleShortVersionString</key><string>")
         + version + "</string>\n</dict></plist>\n";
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
    return writeBytes(contents + QStringLiteral("/Info.plist"), plist(version))
        && writeBytes(contents + QStringLiteral("/MacOS/Quelmari Design"), executable, 0755)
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

// The full image as a compressed disk image holds it: the ISO 9660 image of the bundle, zstd -3.
qint64 compressedSize(const QString &path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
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

void removeTree(const QString &path)
{
    if (!QFileInfo::exists(path))
        return;
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), path});
    QDir(path).removeRecursively();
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

void row(const QString &name, const QString &ours, const QString &peer, const QString &ratio, const QString &target,
         const QString &verdict)
{
    std::printf("| %s | %s | %s | %s | %s | %s |\n", qPrintable(name), qPrintable(ours), qPrintable(peer),
                qPrintable(ratio), qPrintable(target), qPrintable(verdict));
    std::fflush(stdout);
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

} // namespace

int main(int argc, char **argv)
{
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

    removeTree(options.work);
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
    const QString label = QStringLiteral("%1 MB bundle, %2 MB frameworks unchanged")
                              .arg(bundleBytes / 1000000)
                              .arg(options.frameworksMb * 1048576 / 1000000);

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

    // The full image it stands beside.
    const QString image = options.work + QStringLiteral("/full.iso");
    qint64 imageBytes = -1;
    if (!QStandardPaths::findExecutable(QStringLiteral("xorriso")).isEmpty()) {
        QProcess xorriso;
        xorriso.setProcessChannelMode(QProcess::MergedChannels);
        xorriso.start(QStringLiteral("xorriso"), {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
                                                  QStringLiteral("-R"), QStringLiteral("-o"), image, options.work + QStringLiteral("/new")});
        if (xorriso.waitForFinished(-1) && xorriso.exitStatus() == QProcess::NormalExit && xorriso.exitCode() == 0)
            imageBytes = compressedSize(image);
    }
    if (imageBytes > 0) {
        const double share = 100.0 * double(created.size) / double(imageBytes);
        row(QStringLiteral("delta: bytes fetched (%1)").arg(label), QStringLiteral("%1 MB").arg(created.size / 1e6, 0, 'f', 2),
            QStringLiteral("full image (zstd -3): %1 MB").arg(imageBytes / 1e6, 0, 'f', 1), QStringLiteral("%1 %").arg(share, 0, 'f', 2),
            QStringLiteral("≤ 5 %"), share <= 5.0 ? QStringLiteral("ok") : QStringLiteral("below target"));
    } else {
        row(QStringLiteral("delta: bytes fetched (%1)").arg(label), QStringLiteral("%1 MB").arg(created.size / 1e6, 0, 'f', 2),
            QStringLiteral("missed: no image (xorriso)"), QStringLiteral("–"), QStringLiteral("≤ 5 %"), QStringLiteral("missed"));
    }

    // Building the new bundle from the installed one, against what the full package costs once
    // it is downloaded: its SHA-256 checked, its bundle copied out of the image.
    const QString target = options.work + QStringLiteral("/staged/Quelmari Design.app");
    const QString copy = options.work + QStringLiteral("/copy/Quelmari Design.app");
    QDir().mkpath(options.work + QStringLiteral("/staged"));
    QDir().mkpath(options.work + QStringLiteral("/copy"));
    std::vector<double> applySeconds, fullSeconds;
    long peakKib = 0, beforeKib = 0;
    const QString cp = QStandardPaths::findExecutable(QStringLiteral("cp"));
    // OpenSSL's SHA-256, as the client's digest of a package uses.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    const QString digested = imageBytes > 0 ? image : delta;
    for (int run = 0; run <= options.runs; ++run) { // run 0 warms the page cache
        removeTree(target);
        removeTree(copy);
        const ChildRun applied = runChild(QCoreApplication::applicationFilePath(),
                                          {QStringLiteral("--apply"), oldBundle, delta, target});
        const ChildRun checked = runChild(openssl, {QStringLiteral("dgst"), QStringLiteral("-sha256"), digested});
        const ChildRun copied = runChild(cp, {QStringLiteral("-a"), newBundle, copy});
        if (!applied.ok || !checked.ok || !copied.ok) {
            row(QStringLiteral("delta: build the new bundle from the installed one, per GiB"), QStringLiteral("failed"),
                QString(), QStringLiteral("–"), QStringLiteral("–"), QStringLiteral("failed"));
            return 1;
        }
        if (run == 0)
            continue;
        applySeconds.push_back(applied.seconds / gib);
        fullSeconds.push_back((checked.seconds + copied.seconds) / gib);
        peakKib = std::max(peakKib, valueOf(applied.out, "hwm_kib"));
        beforeKib = std::max(beforeKib, valueOf(applied.out, "before_kib"));
    }
    const double ours = median(applySeconds);
    const double peer = median(fullSeconds);
    // Building reads the installed bundle whole (its tree digest) and the result whole (the
    // target's) and clones or copies what did not change; the full package is read once and copied.
    row(QStringLiteral("delta: build the new bundle from the installed one, per GiB"),
        QStringLiteral("%1 s%2").arg(ours, 0, 'f', 2).arg(spread(applySeconds, "%.2f")),
        QStringLiteral("full image's SHA-256 (openssl) + cp -a of its bundle: %1 s%2").arg(peer, 0, 'f', 2).arg(spread(fullSeconds, "%.2f")),
        QStringLiteral("%1×").arg(peer > 0 ? ours / peer : 0, 0, 'f', 2), QStringLiteral("≤ 2×"),
        ours <= 2 * peer ? QStringLiteral("ok") : QStringLiteral("below target"));
    const double patchedMib = double(oldExecutable.size()) / 1048576.0;
    const double addedMib = double(peakKib - beforeKib) / 1024.0;
    row(QStringLiteral("delta: peak memory building it (executable of %1 MiB patched)").arg(patchedMib, 0, 'f', 1),
        QStringLiteral("%1 MiB above the process's %2 MiB").arg(addedMib, 0, 'f', 1).arg(beforeKib / 1024.0, 0, 'f', 1),
        QStringLiteral("–"), QStringLiteral("–"), QStringLiteral("≤ 32 MiB + 2 × patched file"),
        addedMib <= 32 + 2 * patchedMib ? QStringLiteral("ok") : QStringLiteral("below target"));
    row(QStringLiteral("delta: make it (publisher, once per release)"),
        QStringLiteral("%1 s").arg(createSeconds, 0, 'f', 2), QStringLiteral("–"), QStringLiteral("–"),
        QStringLiteral("–"), QStringLiteral("measured"));
    removeTree(options.work);
    return 0;
}
