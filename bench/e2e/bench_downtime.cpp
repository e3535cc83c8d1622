// How long the application is gone during an update: from the old process's exit to the new
// version's window on screen, less the time the bundle copy itself takes. The real road: the
// loopback build, the apply script and its stand-ins, the offer answered with a key press.
#include "Road.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

const QString bundleSource = QStringLiteral(QUELMARI_E2E_BUNDLE);

// Time of `cp -a` of the bundle: what the swap has to copy, measured on its own.
double copyMs(const QString &scratch)
{
    const QString to = scratch + QStringLiteral("/copy.app");
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), bundleSource, to});
    const double ms = timer.nsecsElapsed() / 1e6;
    QDir(to).removeRecursively();
    return ms;
}

// One road; the downtime in milliseconds, or a negative value when the road failed.
double oneUpdate(double *copy)
{
    Road road;
    TestHttpServer server(quint16(QUELMARI_E2E_PORT));
    if (!Road::copyBundle(bundleSource, road.installedBundle(), QStringLiteral("1.0.0"))
        || !road.publish(server, bundleSource, {}))
        return -1;
    *copy = copyMs(road.root());
    QProcess *old = road.launch();
    const QString offer = Road::waitForWindow(QStringLiteral("^发现新版本 Quelmari Design v1\\.1\\.0$"), 60000);
    if (offer.isEmpty() || !Road::pressKeys(offer, {QStringLiteral("Return")}))
        return -1;

    QElapsedTimer clock;
    QDeadlineTimer deadline(60000);
    while (old->state() != QProcess::NotRunning && !deadline.hasExpired())
        old->waitForFinished(2);
    clock.start();
    while (Road::windows(QStringLiteral("^Quelmari Design v1\\.1\\.0$")).isEmpty()) {
        if (deadline.hasExpired())
            return -1;
        QTest::qWait(5);
    }
    return clock.nsecsElapsed() / 1e6 - *copy;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const int runs = quick ? 1 : 5;
    if (!quick) {
        double copy = 0;
        oneUpdate(&copy); // warm-up: page cache, fonts, the web engine's first start
    }
    QList<double> downtimes;
    double copy = 0;
    for (int i = 0; i < runs; ++i) {
        const double ms = oneUpdate(&copy);
        if (ms < 0) {
            std::printf("| update downtime | failed | — | — | <= 0.5 s | road failed |\n");
            return 1;
        }
        downtimes.append(ms);
    }
    std::sort(downtimes.begin(), downtimes.end());
    const double median = downtimes[downtimes.size() / 2];
    std::printf("| update downtime (old exit to new window, less the %.0f ms bundle copy) | %.3f s [%.3f–%.3f] | — | — | <= 0.5 s | %s |\n",
                copy, median / 1000, downtimes.first() / 1000, downtimes.last() / 1000,
                median <= 500 ? "met" : "missed");
    return 0;
}
