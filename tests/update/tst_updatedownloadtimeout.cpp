#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "ui/UpdateProgressWindowController.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTest>
#include <QWidget>

// A package server that goes silent in the middle of the body: the download fails after its
// 60 s idle time-out, as a transport failure.
class TestUpdateDownloadTimeout : public QObject
{
    Q_OBJECT

private slots:
    void silentServerTimesOut();
};

void TestUpdateDownloadTimeout::silentServerTimesOut()
{
    IsolatedHome home;
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    ScriptedAlertPresenter alerts;
    TestHttpServer server;
    TestHttpServer::Route route = TestHttpServer::Route::ok(QByteArray(100'000, 'x'));
    route.stallAfter = 30'000;
    server.setRoute(QStringLiteral("/pkg.dmg"), route);

    UpdaterRig rig(settings, server.url(QStringLiteral("/releases/latest.json")), &alerts);
    AutoUpdater &updater = rig.updater;
    updater.setScriptStarter([](const QString &, const QStringList &, const QProcessEnvironment &, QString *, qint64 *) { return false; });
    updater.setApplicationTerminator([] {});
    alerts.enqueue(AlertFirstButtonReturn);

    QElapsedTimer elapsed;
    elapsed.start();
    updater.startDownload(QStringLiteral("2.0.0"),
                          ReleaseArtifact{server.url(QStringLiteral("/pkg.dmg")).toString(), QStringLiteral("a.dmg"), 100'000,
                                          QStringLiteral("00"), std::nullopt});
    QVERIFY(alerts.waitForAlerts(1, 80000));
    // Qt runs the idle timer as a coarse timer, which may fire up to 5 % early; a loaded machine
    // may end it late, but not by a quarter of it.
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took >= 56000, qPrintable(QStringLiteral("ended before the 60 s idle time-out: %1 ms").arg(took)));
    QVERIFY2(took <= 75000, qPrintable(QStringLiteral("ended long after the 60 s idle time-out: %1 ms").arg(took)));
    QCOMPARE(alerts.shown().first().messageText, QStringLiteral("下载更新失败"));
    QVERIFY(!alerts.shown().first().informativeText.isEmpty());
    QVERIFY(!rig.panel()->window()->isVisible());
}

QTEST_MAIN(TestUpdateDownloadTimeout)
#include "tst_updatedownloadtimeout.moc"
