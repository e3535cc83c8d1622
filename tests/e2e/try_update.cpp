// Sets up the road of an update for a person to take by hand: 1.0.0 installed in a throwaway
// Applications folder with a fresh home, 1.1.0 published on a website at 127.0.0.1, and the
// application started on the current display. Ends (and cleans up) on Ctrl+C.
#include "Road.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <csignal>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();

    Road road;
    TestHttpServer server(quint16(QUELMARI_E2E_PORT));
    Road::Release release;
    release.minSupported = args.contains(QStringLiteral("--compulsory")) ? QStringLiteral("1.0.5") : QString();
    release.wrongDigest = args.contains(QStringLiteral("--wrong-digest"));
    release.brokenImage = args.contains(QStringLiteral("--broken-image"));
    if (!Road::copyBundle(QStringLiteral(QUELMARI_E2E_BUNDLE), road.installedBundle(), QStringLiteral("1.0.0"))
        || !road.publish(server, QStringLiteral(QUELMARI_E2E_BUNDLE), release)) {
        out << "could not set up the road\n";
        return 1;
    }
    if (args.contains(QStringLiteral("--cut-first-transfer"))) {
        // The package comes slowly, the first transfer breaks half-way and the client resumes it.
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
        << "Ctrl+C ends every process of this road and removes its folder.\n";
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
    road.stopAll();
    return 0;
}
