#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

// A server that accepts the manifest request and then stays silent: the request ends after its
// 10 s idle time-out as a transport failure.
class TestUpdateCheckTimeout : public QObject
{
    Q_OBJECT

private slots:
    void silentServerTimesOut();
};

void TestUpdateCheckTimeout::silentServerTimesOut()
{
    IsolatedHome home;
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    ScriptedAlertPresenter alerts;
    TestHttpServer server;
    TestHttpServer::Route silent;
    silent.stall = true;
    server.setRoute(QStringLiteral("/releases/latest.json"), silent);

    // Both modes at once, so the test waits for one time-out only.
    UpdaterRig quietLaunch(settings, server.url(QStringLiteral("/releases/latest.json")), &alerts);
    UpdaterRig askedLaunch(settings, server.url(QStringLiteral("/releases/latest.json")), &alerts);
    AutoUpdater &quiet = quietLaunch.updater;
    AutoUpdater &asked = askedLaunch.updater;
    QSignalSpy quietDone(&quiet, &AutoUpdater::checkFinished);
    QSignalSpy askedDone(&asked, &AutoUpdater::checkFinished);
    alerts.enqueue(AlertFirstButtonReturn);

    QElapsedTimer elapsed;
    elapsed.start();
    quiet.checkForUpdates(false, nullptr);
    asked.checkForUpdates(true, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(quietDone.size() == 1 && askedDone.size() == 1, 30000);
    // Qt runs the idle timer as a coarse timer, which may fire up to 5 % early; a loaded machine
    // may end it late, but not by seconds (a 20 s time-out is caught).
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took >= 9000, qPrintable(QStringLiteral("ended before the 10 s idle time-out: %1 ms").arg(took)));
    QVERIFY2(took <= 15000, qPrintable(QStringLiteral("ended long after the 10 s idle time-out: %1 ms").arg(took)));

    QCOMPARE(alerts.shown().size(), 1); // the silent check said nothing
    const AlertRequest &shown = alerts.shown().first();
    QCOMPARE(shown.messageText, QStringLiteral("检查更新失败"));
    QVERIFY(shown.informativeText.startsWith(QStringLiteral("无法连接更新服务器：")));
    QVERIFY(shown.informativeText.size() > QStringLiteral("无法连接更新服务器：").size());
    QCOMPARE(shown.buttons, QStringList{QStringLiteral("好的")});
    qInfo() << "time-out described as" << shown.informativeText;
    QVERIFY(!quiet.isChecking() && !asked.isChecking());
}

QTEST_MAIN(TestUpdateCheckTimeout)
#include "tst_updatechecktimeout.moc"
