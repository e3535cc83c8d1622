// Times installer discovery in a Downloads folder of many entries against
// `find DIR -maxdepth 1 -iname 'quelmari-design*.dmg'` on the same folder, in the same run.
#include "cleanup/InstallerCleanupManager.h"
#include "core/Alert.h"
#include "platform/PlatformPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

class SilentPresenter final : public AlertPresenter
{
public:
    AlertResponse run(const AlertRequest &) override { return {}; }
};

struct Options
{
    int entries = 100'000;
    int matches = 100;
    int runs = 9;
    bool once = false;
};

Options parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
        if (arg == "--entries")
            options.entries = next();
        else if (arg == "--matches")
            options.matches = next();
        else if (arg == "--runs")
            options.runs = std::max(5, next());
        else if (arg == "--once")
            options.once = true;
        else {
            std::fprintf(stderr, "usage: %s [--entries N] [--matches M] [--runs R]\n", argv[0]);
            std::exit(2);
        }
    }
    if (options.entries < options.matches || options.matches < 1) {
        std::fprintf(stderr, "need at least one match and no more matches than entries\n");
        std::exit(2);
    }
    return options;
}

bool createFile(const QByteArray &path, off_t size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = size == 0 || ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

// Every (entries / matches)-th entry is an image; the rest are ordinary downloads, folders and
// near misses that share the prefix or the suffix.
bool populate(const QString &dir, const Options &options)
{
    const QByteArray base = QFile::encodeName(dir) + '/';
    const int stride = options.entries / options.matches;
    int made = 0;
    for (int i = 0; i < options.entries; ++i) {
        QByteArray name;
        off_t size = 0;
        bool folder = false;
        if (i % stride == 0 && made < options.matches) {
            name = (made % 2 ? "Quelmari-Design-1." : "quelmari-design-2.") + QByteArray::number(made)
                + (made % 2 ? ".DMG" : ".dmg");
            size = 50 * 1024 * 1024;
            ++made;
        } else {
            switch (i % 8) {
            case 0: name = "IMG_" + QByteArray::number(i) + ".JPG"; break;
            case 1: name = "report-" + QByteArray::number(i) + ".pdf"; break;
            case 2: name = "quelmari design " + QByteArray::number(i) + ".dmg"; break;
            case 3: name = "setup-" + QByteArray::number(i) + ".dmg"; break;
            case 4: name = "quelmari-design-" + QByteArray::number(i) + ".dmg.download"; break;
            case 5: name = "my-quelmari-design-" + QByteArray::number(i) + ".dmg"; break;
            case 6: name = "Folder " + QByteArray::number(i); folder = true; break;
            default: name = "archive-" + QByteArray::number(i) + ".tar.gz"; break;
            }
            size = i % 3;
        }
        const QByteArray path = base + name;
        if (folder ? ::mkdir(path.constData(), 0755) != 0 : !createFile(path, size))
            return false;
    }
    return made == options.matches;
}

// Runs a program to its end with its output discarded; nanoseconds, or -1.
qint64 timeProcess(const std::vector<QByteArray> &args)
{
    std::vector<char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const qint64 elapsed = timer.nsecsElapsed();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

int countLines(const std::vector<QByteArray> &args)
{
    QByteArray command;
    for (const QByteArray &arg : args)
        command += '\'' + arg + "' ";
    FILE *pipe = ::popen(command.constData(), "r");
    if (!pipe)
        return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(pipe)) != EOF;)
        lines += c == '\n';
    ::pclose(pipe);
    return lines;
}

double median(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 ? double(samples[n / 2]) : (double(samples[n / 2 - 1]) + double(samples[n / 2])) / 2.0;
}

// One markdown row of script/bench's table: | row | ours | peer | ratio | target | verdict |
void printRow(const char *name, const Options &options, const std::vector<qint64> &ours,
              const std::vector<qint64> &peer)
{
    const auto [oursMin, oursMax] = std::minmax_element(ours.begin(), ours.end());
    const auto [peerMin, peerMax] = std::minmax_element(peer.begin(), peer.end());
    const double ratio = median(ours) / median(peer);
    std::printf("| installer discovery, %d entries, %d matches, %s | %.2f ms [%.2f–%.2f] | %.2f ms [%.2f–%.2f] (find) | %.2f | <= 1.5 x peer time | %s |\n",
                options.entries, options.matches, name, median(ours) / 1e6, *oursMin / 1e6, *oursMax / 1e6,
                median(peer) / 1e6, *peerMin / 1e6, *peerMax / 1e6, ratio, ratio <= 1.5 ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    SilentPresenter alerts;

    if (options.once) { // one discovery, as a process of its own
        QSettings settings(QDir::tempPath() + QStringLiteral("/bench-cleanup-once.ini"), QSettings::IniFormat);
        InstallerCleanupEnvironment environment; // Downloads only: no cache, no volumes needed
        environment.downloadsDir = PlatformPaths::downloadsDir;
        InstallerCleanupManager manager(alerts, settings, environment);
        const QList<InstallerImage> found = manager.findDownloadedInstallers();
        std::printf("%lld %lld\n", qlonglong(found.size()), qlonglong(InstallerCleanupManager::totalSize(found)));
        return 0;
    }

    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/home");
    const QString downloads = home + QStringLiteral("/Downloads");
    QDir().mkpath(downloads);
    // Downloads is "$HOME/Downloads" when the config home names no other.
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());

    std::printf("building %d entries (%d images) ...\n", options.entries, options.matches);
    std::fflush(stdout);
    if (!populate(downloads, options)) {
        std::fprintf(stderr, "could not build the folder\n");
        return 1;
    }

    QSettings settings(root.path() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    InstallerCleanupManager manager(alerts, settings, InstallerCleanupEnvironment::platform());
    const QByteArray dir = QFile::encodeName(downloads);
    const std::vector<QByteArray> find{"find", dir, "-maxdepth", "1", "-iname", "quelmari-design*.dmg"};
    const std::vector<QByteArray> self{QFile::encodeName(QCoreApplication::applicationFilePath()), "--once"};

    // Both must see the same images before anything is timed.
    const QList<InstallerImage> found = manager.findDownloadedInstallers();
    const int peerFound = countLines(find);
    if (found.size() != options.matches || peerFound != options.matches) {
        std::fprintf(stderr, "found %lld, find found %d, expected %d\n", qlonglong(found.size()), peerFound,
                     options.matches);
        return 1;
    }

    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        const QList<InstallerImage> images = manager.findDownloadedInstallers();
        const qint64 total = InstallerCleanupManager::totalSize(images);
        const qint64 elapsed = timer.nsecsElapsed();
        return images.size() == options.matches && total > 0 ? elapsed : -1;
    };

    // Warm-up, then interleaved runs so that both meet the same cache.
    ours();
    timeProcess(find);
    timeProcess(self);
    std::vector<qint64> oursInProcess, oursProcess, peer;
    for (int i = 0; i < options.runs; ++i) {
        oursInProcess.push_back(ours());
        peer.push_back(timeProcess(find));
        oursProcess.push_back(timeProcess(self));
    }
    for (const auto *samples : {&oursInProcess, &peer, &oursProcess})
        if (std::find(samples->begin(), samples->end(), -1) != samples->end()) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }

    std::printf("\nmedian of %d runs\n", options.runs);
    printRow("in process", options, oursInProcess, peer);
    printRow("whole process with start-up", options, oursProcess, peer);
    return 0;
}
