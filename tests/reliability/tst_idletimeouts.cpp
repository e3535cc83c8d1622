#include "TestHttpServer.h"
#include "UpdaterRig.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace RigData;

// A manifest server that answers, sends half the body and then falls silent: the data that came
// does not keep the request alive, it gives up after 10 s of silence. (A silent package server
// is tst_updatedownloadtimeout's.)
class TestIdleTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void manifestSilentInTheMiddleOfTheBody();
};

void TestIdleTimeouts::manifestSilentInTheMiddleOfTheBody()
{
    TestHttpServer server;
    const QByteArray manifest = fixture(QStringLiteral("newer.json"));
    TestHttpServer::Route route = TestHttpServer::Route::ok(manifest, "application/json");
    route.stallAfter = manifest.size() / 2;
    server.setRoute(QStringLiteral("/releases/latest.json"), route);

    UpdaterRig check(server.url(QStringLiteral("/releases/latest.json")));
    check.alerts.enqueue(AlertFirstButtonReturn);
    QSignalSpy checked(&check.updater, &AutoUpdater::checkFinished);
    QElapsedTimer elapsed;
    elapsed.start();
    check.updater.checkForUpdates(true, nullptr);
    QVERIFY(checked.wait(30000));
    // Qt runs the idle timer as a coarse timer, which may fire up to 5 % early; a loaded machine
    // may end it late, but not by seconds (a 20 s time-out is caught).
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took >= 9000, qPrintable(QStringLiteral("ended before the 10 s idle time-out: %1 ms").arg(took)));
    QVERIFY2(took <= 15000, qPrintable(QStringLiteral("ended long after the 10 s idle time-out: %1 ms").arg(took)));

    QCOMPARE(check.alerts.shown().size(), 1);
    QCOMPARE(check.alerts.shown().first().messageText, QStringLiteral("检查更新失败"));
    QCOMPARE(check.alerts.shown().first().informativeText, QStringLiteral("无法连接更新服务器：请求超时。"));
    QVERIFY(!check.updater.isChecking());
    QCOMPARE(UpdaterRig::cacheEntries(), QStringList());
    QVERIFY_NO_UNEXPECTED_ALERTS(check.alerts);
}

QTEST_MAIN(TestIdleTimeouts)
#include "tst_idletimeouts.moc"
