// Sets up the road of an update for a person to take by hand: 1.0.0 installed in a throwaway
// Applications folder with a fresh home, 1.1.0 published on a website at 127.0.0.1, and the
// application started on the current display. Ends (and cleans up) on Ctrl+C.
//
// Its bundle is a loopback variant of its own (QUELMARI_TRY_PORT, fixed at build time), so a
// road taken by hand never shares a port with the end-to-end test.
#include "Road.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
bool cutFirstTransfer = false;

// One row per option: add a mode by adding a row.
struct Option
{
    const char *name;
    const char *help;
    std::function<void(Road::Release &)> apply;
};

const QList<Option> &options()
{
    static const QList<Option> table = {
        {"--compulsory", "1.1.0 requires at least 1.0.5: the offer cannot be skipped",
         [](Road::Release &r) { r.minSupported = QStringLiteral("1.0.5"); }},
        {"--wrong-digest", "the manifest announces a digest the package does not have",
         [](Road::Release &r) { r.wrongDigest = true; }},
        {"--broken-image", "the package has the announced digest but is no disk image",
         [](Road::Release &r) { r.brokenImage = true; }},
        {"--cut-first-transfer", "the package comes slowly and its first transfer breaks half-way: it resumes",
         [](Road::Release &) { cutFirstTransfer = true; }},
        {"--crashing-release", "1.1.0 crashes as it starts: 1.0.0 comes back and says so",
         [](Road::Release &r) { r.start = Road::Release::Start::CrashesAtOnce; }},
        {"--hanging-release", "1.1.0 never shows a window: after 120 s it is ended and 1.0.0 comes back",
         [](Road::Release &r) { r.start = Road::Release::Start::Hangs; }},
    };
    return table;
}

QString usage()
{
    QString text = QStringLiteral("usage: script/try-update [OPTION...]\n");
    for (const Option &option : options())
        text += QStringLiteral("  %1  %2\n").arg(QLatin1String(option.name), -16).arg(QLatin1String(option.help));
    return text;
}

// The process that listens on 127.0.0.1:port, as "pid (command line)", read from /proc: the
// socket's inode in /proc/net/tcp, then the process holding a descriptor to it.
QString portHolder(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QString local = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    QString inode;
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QStringList fields = QString::fromLatin1(line).split(u' ', Qt::SkipEmptyParts);
        // sl local_address rem_address st ... inode; 0A is LISTEN
        if (fields.size() > 9 && fields[1].endsWith(local) && fields[3] == u"0A") {
            inode = fields[9];
            break;
        }
    }
    if (inode.isEmpty())
        return {};
    const QString socket = QStringLiteral("socket:[%1]").arg(inode);
    QDirIterator procs(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (procs.hasNext()) {
        const QString pidDir = procs.next();
        bool ok = false;
        QFileInfo(pidDir).fileName().toLongLong(&ok);
        if (!ok)
            continue;
        QDirIterator fds(pidDir + QStringLiteral("/fd"), QDir::Files | QDir::System);
        while (fds.hasNext()) {
            if (QFile::symLinkTarget(fds.next()).endsWith(u'/' + socket)) {
                QFile cmdline(pidDir + QStringLiteral("/cmdline"));
                const QByteArray command = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll().replace('\0', ' ').trimmed() : QByteArray();
                return QStringLiteral("%1 (%2)").arg(QFileInfo(pidDir).fileName(), QString::fromLocal8Bit(command));
            }
        }
    }
    return QStringLiteral("a process of another user");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    Road::Release release;
    for (const QString &arg : app.arguments().mid(1)) {
        if (arg == u"--help" || arg == u"-h") {
            out << usage();
            return 0;
        }
        const auto option = std::find_if(options().begin(), options().end(),
                                         [&](const Option &o) { return arg == QLatin1String(o.name); });
        if (option == options().end()) {
            err << "unknown option " << arg << "\n" << usage();
            return 2;
        }
        option->apply(release);
    }

    const quint16 port = quint16(QUELMARI_TRY_PORT);
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, port)) {
            const QString holder = portHolder(port);
            err << "127.0.0.1:" << port << " is busy"
                << (holder.isEmpty() ? QString() : QStringLiteral(": held by ") + holder)
                << ".\nStop that process, or build this road on another port: "
                   "cmake -B build -DQUELMARI_TRY_PORT=<port>\n";
            return 1;
        }
    }

    int stopped = 0;
    QString folder;
    {
        Road road;
        folder = road.root();
        TestHttpServer server(port);
        if (!Road::copyBundle(QStringLiteral(QUELMARI_TRY_BUNDLE), road.installedBundle(), QStringLiteral("1.0.0"))
            || !road.publish(server, QStringLiteral(QUELMARI_TRY_BUNDLE), release)) {
            err << "could not set up the road\n";
            return 1;
        }
        if (cutFirstTransfer) {
            // About six seconds for the package, broken once half-way; ranges are honoured.
            const QString image = road.root() + u'/' + Road::packageName();
            TestHttpServer::Route route = TestHttpServer::Route::file(image);
            route.headers.append({QByteArray("ETag"), QByteArray("\"1.1.0\"")});
            route.acceptRanges = true;
            const qint64 size = QFileInfo(image).size();
            route.breakAt = {size / 2};
            route.bytesPerSecond = std::max<qint64>(size / 6, 1);
            server.setRoute(Road::packagePath(), route);
        }
        road.launch();
        out << "Quelmari Design 1.0.0 is starting from " << road.installedBundle() << "\n"
            << "The website " << server.url(QStringLiteral("/releases/latest.json")).toString()
            << " offers 1.1.0; the offer comes 3 s after launch.\n"
            << "Answer as you like; the update replaces the bundle and starts 1.1.0, which offers the\n"
            << "package for the Trash (" << road.trashFiles() << ").\n"
            << "Press Ctrl+C to end every process of this road and remove its folder.\n";
        out.flush();

        std::signal(SIGINT, [](int) { stopRequested = 1; });
        std::signal(SIGTERM, [](int) { stopRequested = 1; });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&] {
            if (stopRequested)
                app.quit();
        });
        poll.start(100);
        app.exec();
        stopped = road.stopAll();
    }
    out << "\nEnded the road: the application is closed";
    if (stopped > 0)
        out << " (" << stopped << (stopped == 1 ? " process was" : " processes were") << " still running)";
    out << ", the website stopped, " << folder
        << (QFileInfo::exists(folder) ? QStringLiteral(" could not be removed in full") : QStringLiteral(" removed"))
        << ".\n";
    return 0;
}
