// How long the application is gone during an update: from the old process's exit to the new
// version's window on screen (also less the time the bundle copy itself takes), and how that
// compares with a cold start of the same bundle to its first window, in the same run. Then how
// long a new version that crashes at once leaves the user without one: from its crash to the old
// version's window, against a cold start of the old version. The real road: the loopback build,
// the apply script and its stand-ins, the offer answered with a key press.
#include "Road.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <chrono>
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

const QString newWindow = QStringLiteral("^Quelmari Design v1\\.1\\.0$");
const QString oldWindow = QStringLiteral("^Quelmari Design v1\\.0\\.0$");

// Milliseconds from the start of the installed bundle's process to its window; negative on failure.
double coldStart(Road &road, const QString &window = newWindow)
{
    road.stopAll();
    QDeadlineTimer gone(10000);
    while (!Road::windows(window).isEmpty() && !gone.hasExpired())
        QTest::qWait(5);
    QElapsedTimer clock;
    clock.start();
    road.launch();
    QDeadlineTimer deadline(60000);
    while (Road::windows(window).isEmpty()) {
        if (deadline.hasExpired())
            return -1;
        QTest::qWait(5);
    }
    return clock.nsecsElapsed() / 1e6;
}

// The apply script has finished: the version it started has left its mark and nothing of the
// update is left beside the installed bundle.
bool scriptDone(const Road &road)
{
    QDeadlineTimer deadline(60000);
    while (!QFile::exists(road.cacheRoot() + QStringLiteral("/launch_confirmed"))
           || QDir(road.applications()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() != 1) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(20);
    }
    return true;
}

// One road; the downtime in milliseconds, or a negative value when the road failed. *cold is
// then the cold start of the bundle it installed.
double oneUpdate(double *copy, double *cold)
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
    while (Road::windows(newWindow).isEmpty()) {
        if (deadline.hasExpired())
            return -1;
        QTest::qWait(5);
    }
    const double downtime = clock.nsecsElapsed() / 1e6;
    // Ended before it has shown that it started, it would be rolled back.
    if (!scriptDone(road))
        return -1;
    *cold = coldStart(road);
    return *cold < 0 ? -1 : downtime;
}

// One road whose 1.1.0 crashes at once: milliseconds from its crash (the time it notes just before)
// to the window of the 1.0.0 that the script puts back, or a negative value when the road failed.
// *cold is then the cold start of that 1.0.0.
double oneRollback(double *cold)
{
    Road road;
    TestHttpServer server(quint16(QUELMARI_E2E_PORT));
    Road::Release release;
    release.start = Road::Release::Start::CrashesAtOnce;
    if (!Road::copyBundle(bundleSource, road.installedBundle(), QStringLiteral("1.0.0")) || !road.publish(server, bundleSource, release))
        return -1;
    QProcess *old = road.launch();
    const QString offer = Road::waitForWindow(QStringLiteral("^发现新版本 Quelmari Design v1\\.1\\.0$"), 60000);
    if (offer.isEmpty() || !Road::pressKeys(offer, {QStringLiteral("Return")}))
        return -1;
    QDeadlineTimer deadline(60000);
    while (old->state() != QProcess::NotRunning && !deadline.hasExpired())
        old->waitForFinished(2);
    QFile crashed(road.home() + QStringLiteral("/new-version-crashed"));
    while (!crashed.exists()) {
        if (deadline.hasExpired())
            return -1;
        QTest::qWait(2);
    }
    while (Road::windows(oldWindow).isEmpty()) {
        if (deadline.hasExpired())
            return -1;
        QTest::qWait(5);
    }
    const qint64 backNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!crashed.open(QIODevice::ReadOnly))
        return -1;
    const qint64 crashNs = crashed.readAll().trimmed().toLongLong();
    if (crashNs <= 0 || !scriptDone(road))
        return -1;
    *cold = coldStart(road, oldWindow);
    return *cold < 0 ? -1 : (backNs - crashNs) / 1e6;
}

QString spread(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return QString::asprintf("%.3f s [%.3f–%.3f]", values[values.size() / 2] / 1000, values.first() / 1000,
                             values.last() / 1000);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

// The rows of script/bench that could not be measured (bench/lib.sh): each says why.
void printFailed(bool downtime, const char *why)
{
    if (downtime) {
        std::printf("| update downtime (old exit to new window, less the bundle copy) | — | — | — | <= 0.5 s | failed: %s |\n", why);
        std::printf("| update downtime / cold start to first window, same bundle, same run | — | — | — | <= 1.3 | failed: %s |\n", why);
    }
    std::printf("| rollback: new version's crash to the old version's window, against its cold start, same run | — | — | — "
                "| <= cold start + 0.3 s | failed: %s |\n", why);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    // script/bench --force-fail: one measurement fails, to show the failing path.
    const QByteArray forced = qgetenv("QUELMARI_BENCH_FORCE_FAIL");
    const int runs = quick ? 1 : 5;
    double copy = 0;
    double cold = 0;
    if (!quick && forced != "downtime")
        oneUpdate(&copy, &cold); // warm-up: page cache, fonts, the web engine's first start
    QList<double> downtimes;
    QList<double> lessCopy;
    QList<double> colds;
    for (int i = 0; i < runs; ++i) {
        const double ms = forced == "downtime" ? -1 : oneUpdate(&copy, &cold);
        if (ms < 0) {
            printFailed(true, forced == "downtime" ? "forced to fail" : "the update road failed");
            return 1;
        }
        downtimes.append(ms);
        lessCopy.append(ms - copy);
        colds.append(cold);
    }
    const double ratio = median(downtimes) / median(colds);
    std::printf("| update downtime (old exit to new window, less the %.0f ms bundle copy) | %s | — | — | <= 0.5 s | %s |\n",
                copy, qPrintable(spread(lessCopy)), median(lessCopy) <= 500 ? "met" : "missed");
    std::printf("| update downtime / cold start to first window, same bundle, same run | %s | %s (cold start) | %.2f | <= 1.3 | %s |\n",
                qPrintable(spread(downtimes)), qPrintable(spread(colds)), ratio, ratio <= 1.3 ? "met" : "missed");
    std::fflush(stdout);

    QList<double> rollbacks;
    QList<double> oldColds;
    for (int i = 0; i < runs; ++i) {
        const double ms = forced == "rollback" ? -1 : oneRollback(&cold);
        if (ms < 0) {
            printFailed(false, forced == "rollback" ? "forced to fail" : "the rollback road failed");
            return 1;
        }
        rollbacks.append(ms);
        oldColds.append(cold);
    }
    // What the way back adds to a start of the old version: noticing the crash, putting the
    // bundle back, recording why.
    const double added = median(rollbacks) - median(oldColds);
    std::printf("| rollback: new version's crash to the old version's window, against its cold start, same run | %s | %s (cold start) | %.2f | <= cold start + 0.3 s | %s (+%.3f s) |\n",
                qPrintable(spread(rollbacks)), qPrintable(spread(oldColds)), median(rollbacks) / median(oldColds),
                added <= 300 ? "met" : "missed", added / 1000);
    return 0;
}
