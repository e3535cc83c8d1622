#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "core/Versions.h"
#include "update/UpdateProgressWindowController.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace RigData;

// Servers that answer, send half the body and then fall silent. The manifest request gives up
// after 10 s of silence, the package download after 60 s; both waits run side by side.
class TestIdleTimeouts : public QObject
{
    Q_OBJECT

private slots:
    void silenceInTheMiddleOfTheBody();
};

void TestIdleTimeouts::silenceInTheMiddleOfTheBody()
{
    TestHttpServer server;
    const QByteArray manifest = fixture(QStringLiteral("newer.json"));
    TestHttpServer::Route manifestRoute = TestHttpServer::Route::ok(manifest, "application/json");
    manifestRoute.stallAfter = manifest.size() / 2;
    server.setRoute(QStringLiteral("/releases/latest.json"), manifestRoute);
    const QByteArray package = randomBytes(400'000, 21);
    TestHttpServer::Route packageRoute = TestHttpServer::Route::ok(package);
    packageRoute.stallAfter = package.size() / 2;
    server.setRoute(QStringLiteral("/pkg.dmg"), packageRoute);

    UpdaterRig check(server.url(QStringLiteral("/releases/latest.json")));
    check.alerts.enqueue(AlertFirstButtonReturn);
    QSignalSpy checked(&check.updater, &AutoUpdater::checkFinished);
    UpdaterRig download;
    download.alerts.enqueue(AlertFirstButtonReturn);

    QElapsedTimer elapsed;
    elapsed.start();
    check.updater.checkForUpdates(true, nullptr);
    download.updater.startDownload(QStringLiteral("1.1.0"),
                                   ReleaseArtifact{server.url(QStringLiteral("/pkg.dmg")).toString(),
                                                   QStringLiteral("QuelmariDesign-1.1.0.dmg"), package.size(),
                                                   sha256Hex(package), std::nullopt});

    // The manifest: the connection failure alert after its 10 s.
    QVERIFY(checked.wait(30000));
    const qint64 manifestGaveUp = elapsed.elapsed();
    // Qt runs the idle timer as a coarse timer, which may fire up to 5 % early.
    QVERIFY2(manifestGaveUp >= 9000 && manifestGaveUp < 30000, qPrintable(QString::number(manifestGaveUp)));
    QCOMPARE(check.alerts.shown().size(), 1);
    QCOMPARE(check.alerts.shown().first().messageText, QStringLiteral("检查更新失败"));
    QVERIFY(check.alerts.shown().first().informativeText.startsWith(QStringLiteral("无法连接更新服务器：")));
    QVERIFY(!check.updater.isChecking());
    QVERIFY(download.alerts.shown().isEmpty()); // the package's time is not up yet
    QVERIFY(download.updater.progressController()->window()->isVisible());
    QVERIFY(download.updater.progressController()->detailLabel()->text().startsWith(formatBytes(package.size() / 2)));

    // The package: "下载更新失败" after its 60 s, with nothing kept.
    QVERIFY(download.alerts.waitForAlerts(1, 85000 - int(elapsed.elapsed())));
    const qint64 packageGaveUp = elapsed.elapsed();
    QVERIFY2(packageGaveUp >= 57000, qPrintable(QString::number(packageGaveUp)));
    const AlertRequest &shown = download.alerts.shown().first();
    QCOMPARE(shown.messageText, QStringLiteral("下载更新失败"));
    QVERIFY(!shown.informativeText.isEmpty());
    qInfo() << "after" << packageGaveUp << "ms, described as" << shown.informativeText;
    QVERIFY(!download.updater.progressController()->window()->isVisible());
    QCOMPARE(UpdaterRig::cacheEntries(), QStringList{QStringLiteral("updates")});
    QCOMPARE(download.scriptStarts, 0);
    QVERIFY_NO_UNEXPECTED_ALERTS(check.alerts);
    QVERIFY_NO_UNEXPECTED_ALERTS(download.alerts);
}

QTEST_MAIN(TestIdleTimeouts)
#include "tst_idletimeouts.moc"
