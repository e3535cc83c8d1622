#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestBytes.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "cleanup/PendingCleanupRecord.h"
#include "core/AppConfig.h"
#include "core/ByteFormat.h"
#include "UpdaterRig.h"
#include "update/FailedInstall.h"
#include "ui/UpdateTexts.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray fixture(const QString &name)
{
    return TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("check/") + name);
}

} // namespace

// What the version that starts again after a failed install says and does: one notice naming
// what failed and the version kept, the package gone, and no silent offer of the same version.
class TestFailedInstall : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void notice_data();
    void notice();
    void reportedOnceWithThePackageRemoved();
    void packageOutsideTheUpdateCacheStays();
    void noFailureRecordLeavesThePendingRecord();
    void failureRecordIsNotReadThroughALink();
    void failedVersionIsNotOfferedSilentlyAgain();
    void launchMarkReplacesAPlantedLink();
    void versionThatDidNotStartIsNamedWithoutItsPendingRecord_data();
    void versionThatDidNotStartIsNamedWithoutItsPendingRecord();

private:
    void leaveFailure(const QByteArray &line, const QString &package);

    IsolatedHome m_home;
    QSettings m_settings{m_home.settingsFile(), QSettings::IniFormat};
    ScriptedAlertPresenter m_alerts;
};

void TestFailedInstall::init()
{
    m_alerts.reset();
    m_settings.clear();
    QFile::remove(AppConfig::installFailureFile());
    QFile::remove(AppConfig::pendingCleanupFile());
}

void TestFailedInstall::leaveFailure(const QByteArray &line, const QString &package)
{
    QVERIFY(writeFile(AppConfig::installFailureFile(), line));
    const PendingCleanupRecord record{package, QStringLiteral("1.1.0"), QStringLiteral("auto_update")};
    QVERIFY(record.write(AppConfig::pendingCleanupFile()));
}

void TestFailedInstall::notice_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("version"); // empty: no pending record was left
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("informative");

    const QString kept = QStringLiteral("。已保留当前版本 v1.0.0，安装包已删除。");
    QTest::newRow("attach") << QByteArray("attach \n") << "1.1.0" << true << QString(u"无法打开 v1.1.0 的安装包" + kept);
    QTest::newRow("no application") << QByteArray("noapp \n") << "1.1.0" << true
                                    << QString(u"v1.1.0 的安装包中没有 Quelmari Design 应用" + kept);
    QTest::newRow("no space, size known") << QByteArray("space 204800\n") << "1.1.0" << true
                                          << QString(u"磁盘空间不足，安装 v1.1.0 需要约 " + formatBytes(204800LL * 1024)
                                                     + u" 可用空间" + kept);
    QTest::newRow("no space, size unknown") << QByteArray("space x\n") << "1.1.0" << true
                                            << QString(u"磁盘空间不足，无法安装 v1.1.0" + kept);
    QTest::newRow("copy") << QByteArray("copy \n") << "1.1.0" << true << QString(u"无法复制 v1.1.0 的应用文件" + kept);
    QTest::newRow("swap") << QByteArray("swap \n") << "1.1.0" << true << QString(u"无法替换已安装的 Quelmari Design" + kept);
    QTest::newRow("new version did not start") << QByteArray("nostart \n") << "1.1.0" << true << QString(u"v1.1.0 无法启动" + kept);
    QTest::newRow("new version did not start, version unknown") << QByteArray("nostart \n") << "" << false
                                                                << QStringLiteral("更新的版本无法启动。已保留当前版本 v1.0.0。");
    QTest::newRow("a version that looks like a marker") << QByteArray("space 1\n") << "%2" << true
                                                        << QString(u"磁盘空间不足，安装 v%2 需要约 " + formatBytes(1024) + u" 可用空间" + kept);
    QTest::newRow("verify") << QByteArray("verify \n") << "1.1.0" << true << QString(u"v1.1.0 的安装包在校验后被改动" + kept);
    QTest::newRow("executable") << QByteArray("executable \n") << "1.1.0" << true << QString(u"v1.1.0 的安装包中的应用不完整" + kept);
    QTest::newRow("version") << QByteArray("version \n") << "1.1.0" << true << QString(u"安装包中的应用不是 v1.1.0" + kept);
    QTest::newRow("machine") << QByteArray("machine \n") << "1.1.0" << true << QString(u"v1.1.0 的安装包与本机不符" + kept);
    QTest::newRow("signature") << QByteArray("signature \n") << "1.1.0" << true << QString(u"v1.1.0 的应用签名无效" + kept);
    QTest::newRow("machine, no pending record") << QByteArray("machine \n") << "" << false
                                                << QStringLiteral("更新的安装包与本机不符。已保留当前版本 v1.0.0。");
    QTest::newRow("a step this version does not know") << QByteArray("unheard-of\n") << "1.1.0" << true
                                                        << QString(u"v1.1.0 安装时出错" + kept);
    QTest::newRow("no pending record, nothing removed") << QByteArray("attach \n") << "" << false
                                                        << QStringLiteral("无法打开更新的安装包。已保留当前版本 v1.0.0。");
}

void TestFailedInstall::notice()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, version);
    QFETCH(bool, removed);
    QFETCH(QString, informative);
    FailedInstall failure = FailedInstall::parse(record);
    failure.version = version;
    const AlertRequest alert = UpdateTexts::failedInstallNotice(failure, QStringLiteral("1.0.0"), removed);
    QCOMPARE(alert.messageText, QStringLiteral("更新未能安装"));
    QCOMPARE(alert.informativeText, informative);
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("好的")});
    QCOMPARE(alert.style, AlertStyle::Informational);
}

void TestFailedInstall::reportedOnceWithThePackageRemoved()
{
    const QString package = AppConfig::updatesDir() + QStringLiteral("/Quelmari-Design-1.1.0.dmg");
    QVERIFY(writeFile(package, "broken image"));
    leaveFailure("noapp \n", package);
    UpdaterRig rig(m_settings, UpdaterRig::unusedManifestUrl(), &m_alerts);
    AutoUpdater &updater = rig.updater;
    m_alerts.enqueue(AlertFirstButtonReturn);
    QVERIFY(updater.reportFailedInstall());
    QCOMPARE(m_alerts.shown().size(), 1);
    QCOMPARE(m_alerts.shown().first().messageText, QStringLiteral("更新未能安装"));
    QVERIFY(m_alerts.shown().first().informativeText.endsWith(QStringLiteral("安装包已删除。")));
    QVERIFY(!QFile::exists(package));
    // Both records are consumed: the next launch says nothing, and announces no update.
    QVERIFY(!QFile::exists(AppConfig::installFailureFile()));
    QVERIFY(!QFile::exists(AppConfig::pendingCleanupFile()));
    QVERIFY(!updater.reportFailedInstall());
    QCOMPARE(m_alerts.shown().size(), 1);
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);
}

void TestFailedInstall::packageOutsideTheUpdateCacheStays()
{
    // The record names a file of the user's elsewhere: it is not the cache's to delete.
    const QString elsewhere = m_home.downloads() + QStringLiteral("/Quelmari-Design-1.1.0.dmg");
    QVERIFY(writeFile(elsewhere, "the user's copy"));
    leaveFailure("attach \n", elsewhere);
    UpdaterRig rig(m_settings, UpdaterRig::unusedManifestUrl(), &m_alerts);
    AutoUpdater &updater = rig.updater;
    m_alerts.enqueue(AlertFirstButtonReturn);
    QVERIFY(updater.reportFailedInstall());
    QVERIFY(QFile::exists(elsewhere));
    QCOMPARE(m_alerts.shown().first().informativeText, QStringLiteral("无法打开 v1.1.0 的安装包。已保留当前版本 v1.0.0。"));
}

void TestFailedInstall::noFailureRecordLeavesThePendingRecord()
{
    const PendingCleanupRecord record{QStringLiteral("/x.dmg"), QStringLiteral("1.1.0"), QStringLiteral("auto_update")};
    QVERIFY(record.write(AppConfig::pendingCleanupFile()));
    UpdaterRig rig(m_settings, UpdaterRig::unusedManifestUrl(), &m_alerts);
    AutoUpdater &updater = rig.updater;
    QVERIFY(!updater.reportFailedInstall());
    QVERIFY(m_alerts.shown().isEmpty());
    QVERIFY(QFile::exists(AppConfig::pendingCleanupFile())); // the cleanup check's, as after a good install
}

void TestFailedInstall::failureRecordIsNotReadThroughALink()
{
    // Another process of this user put a link where the script leaves its record.
    const QString users = m_home.downloads() + QStringLiteral("/notes.txt");
    QVERIFY(writeFile(users, "copy of the user's notes\n"));
    QVERIFY(QFile::link(users, AppConfig::installFailureFile()));
    const PendingCleanupRecord record{AppConfig::updatesDir() + QStringLiteral("/x.dmg"), QStringLiteral("1.1.0"),
                                      QStringLiteral("auto_update")};
    QVERIFY(record.write(AppConfig::pendingCleanupFile()));
    UpdaterRig rig(m_settings, UpdaterRig::unusedManifestUrl(), &m_alerts);
    QVERIFY(!rig.updater.reportFailedInstall());
    QVERIFY(m_alerts.shown().isEmpty());
    QCOMPARE(readAll(users), QByteArray("copy of the user's notes\n"));
    QVERIFY(QFile::exists(AppConfig::pendingCleanupFile())); // no failure: the cleanup check's, as after a good install
}

void TestFailedInstall::failedVersionIsNotOfferedSilentlyAgain()
{
    TestHttpServer server;
    server.setRoute(QStringLiteral("/releases/latest.json"),
                    TestHttpServer::Route::ok(fixture(QStringLiteral("newer.json")), "application/json"));
    UpdaterRig rig(m_settings, server.url(QStringLiteral("/releases/latest.json")), &m_alerts);
    AutoUpdater &updater = rig.updater;
    const auto check = [&](bool interactive) {
        QSignalSpy finished(&updater, &AutoUpdater::checkFinished);
        updater.checkForUpdates(interactive, nullptr);
        return finished.wait(15000);
    };

    leaveFailure("copy \n", AppConfig::updatesDir() + QStringLiteral("/gone.dmg"));
    m_alerts.enqueue(AlertFirstButtonReturn);
    QVERIFY(updater.reportFailedInstall());
    QVERIFY(check(false));
    QCOMPARE(m_alerts.shown().size(), 1); // the notice only: 1.1.0 is not offered in this launch
    // Asked for, it is offered; "下次再说" leaves it at that.
    m_alerts.enqueue(AlertSecondButtonReturn);
    QVERIFY(check(true));
    QCOMPARE(m_alerts.shown().size(), 2);
    QCOMPARE(m_alerts.shown().last().messageText, QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY(!m_settings.contains(QStringLiteral("quelmari.skippedVersion"))); // not skipped for ever
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);
}

void TestFailedInstall::versionThatDidNotStartIsNamedWithoutItsPendingRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("informative");
    QTest::newRow("version in the record") << QByteArray("nostart 1.1.0\n") << QStringLiteral("v1.1.0 无法启动。已保留当前版本 v1.0.0。");
    // Only a dotted version is shown: the record is a file any process of this user can write.
    QTest::newRow("no version that reads as one") << QByteArray("nostart 1.1.0<b>\n") << QStringLiteral("更新的版本无法启动。已保留当前版本 v1.0.0。");
}

// The new version's launch may consume the pending record before it fails: the script's record
// still names the version, which is then not offered again silently.
void TestFailedInstall::versionThatDidNotStartIsNamedWithoutItsPendingRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, informative);
    TestHttpServer server;
    server.setRoute(QStringLiteral("/releases/latest.json"),
                    TestHttpServer::Route::ok(fixture(QStringLiteral("newer.json")), "application/json"));
    UpdaterRig rig(m_settings, server.url(QStringLiteral("/releases/latest.json")), &m_alerts);
    QVERIFY(writeFile(AppConfig::installFailureFile(), record));
    m_alerts.enqueue(AlertFirstButtonReturn);
    QVERIFY(rig.updater.reportFailedInstall());
    QCOMPARE(m_alerts.shown().size(), 1);
    QCOMPARE(m_alerts.shown().first().informativeText, informative);
    if (!record.contains("<b>")) {
        QSignalSpy finished(&rig.updater, &AutoUpdater::checkFinished);
        rig.updater.checkForUpdates(false, nullptr);
        QVERIFY(finished.wait(15000));
        QCOMPARE(m_alerts.shown().size(), 1); // 1.1.0 is not offered again in this launch
    }
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);
}

// The mark an apply script waits for, in the cache any process of this user can write to.
void TestFailedInstall::launchMarkReplacesAPlantedLink()
{
    const QString mark = AppConfig::launchConfirmationFile();
    const QString elsewhere = m_home.downloads() + QStringLiteral("/notes.txt");
    QVERIFY(writeFile(elsewhere, "the user's notes"));
    QFile::remove(mark);
    QVERIFY(QFile::link(elsewhere, mark));
    UpdaterRig rig(m_settings, UpdaterRig::unusedManifestUrl(), &m_alerts);
    QVERIFY(rig.updater.confirmLaunch());
    QVERIFY(!QFileInfo(mark).isSymLink());
    QFile written(mark);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("1.0.0\n"));
    QFile notes(elsewhere);
    QVERIFY(notes.open(QIODevice::ReadOnly));
    QCOMPARE(notes.readAll(), QByteArray("the user's notes"));
    QVERIFY(m_alerts.shown().isEmpty());
}

QTEST_MAIN(TestFailedInstall)
#include "tst_failedinstall.moc"
