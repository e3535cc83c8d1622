// The whole road of an update, as a person would take it: the real application, a real HTTP
// server on 127.0.0.1, the real apply script and stand-ins, alerts answered with key presses.
#include "Road.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <signal.h>

namespace {

const QString bundleSource = QStringLiteral(QUELMARI_E2E_BUNDLE);
const QString signedBundleSource = QStringLiteral(QUELMARI_E2E_SIGNED_BUNDLE);
const QString deltaBundleSource = QStringLiteral(QUELMARI_E2E_DELTA_BUNDLE);
const QString packageName = Road::packageName();
constexpr int launchTimeoutMs = 60000;
constexpr int alertTimeoutMs = 30000;

// Titles are matched whole; the dots of a version are literal.
QString exactly(const QString &title)
{
    return u'^' + QRegularExpression::escape(title) + u'$';
}

QString mainWindow(const QString &version)
{
    return exactly(QStringLiteral("Quelmari Design v") + version);
}

QStringList mountPoints()
{
    return QDir(QStringLiteral("/tmp")).entryList({QStringLiteral("quelmari-update-*")}, QDir::AllEntries | QDir::Hidden);
}

// Mount points that were not there before: other roads on this machine come and go meanwhile.
QStringList newMountPoints(const QStringList &before)
{
    QStringList added = mountPoints();
    added.removeIf([&](const QString &name) { return before.contains(name); });
    return added;
}

// Processes that run a script from a bundle below root: what stands in for a 1.1.0 that hangs.
int scriptsRunningFrom(const QString &root)
{
    int count = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QString script = QFile::decodeName(cmdline.readAll().split('\0').value(1));
        if (script.startsWith(root + u'/') && script.contains(QStringLiteral(".app/Contents/MacOS/")))
            ++count;
    }
    return count;
}

// Waiting may already have seen the exit while events were processed.
bool exits(QProcess *process, int timeoutMs)
{
    return process->state() == QProcess::NotRunning || process->waitForFinished(timeoutMs);
}


} // namespace

Q_DECLARE_METATYPE(Road::Release::Start)

class TestE2EUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void updateAndCleanUp();
    void digestMismatchKeepsTheRunningVersion();
    void skippedVersionIsNotOfferedAgain();
    void compulsoryUpdateIsOfferedAfterASkip();
    void imageThatCannotBeAttached();
    void newVersionThatCannotStartIsRolledBack_data();
    void newVersionThatCannotStartIsRolledBack();
    void leftoversOfAKilledUpdateGoAtLaunch();
    void manifestSignedByAnotherKeyIsRefused();
    void updateByDelta_data();
    void updateByDelta();

private:
    void publish(const Road::Release &release);
    QString waitForOffer(const QString &title);

    std::unique_ptr<Road> m_road;
    std::unique_ptr<TestHttpServer> m_server;
    QStringList m_mountsBefore;
};

void TestE2EUpdate::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "the end-to-end test needs a display (script/test starts Xvfb)");
    QVERIFY2(QFileInfo(bundleSource + QStringLiteral("/Contents/MacOS/QuelmariDesign")).isExecutable(),
             "the loopback build of the application is missing");
}

void TestE2EUpdate::init()
{
    m_road = std::make_unique<Road>();
    QVERIFY(m_road->isValid());
    m_server = std::make_unique<TestHttpServer>(quint16(QUELMARI_E2E_PORT));
    QCOMPARE(m_server->port(), quint16(QUELMARI_E2E_PORT));
    QVERIFY(Road::copyBundle(bundleSource, m_road->installedBundle(), QStringLiteral("1.0.0")));
    m_mountsBefore = mountPoints();
}

void TestE2EUpdate::cleanup()
{
    m_road->stopAll();
    m_server.reset();
    m_road.reset();
}

void TestE2EUpdate::publish(const Road::Release &release)
{
    QVERIFY(m_road->publish(*m_server, bundleSource, release));
}

QString TestE2EUpdate::waitForOffer(const QString &title)
{
    return Road::waitForWindow(exactly(title), alertTimeoutMs);
}

void TestE2EUpdate::updateAndCleanUp()
{
    publish({});
    QProcess *old = m_road->launch();
    QVERIFY(!Road::waitForWindow(mainWindow(QStringLiteral("1.0.0")), launchTimeoutMs).isEmpty());

    const QString offer = waitForOffer(QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY2(!offer.isEmpty(), "no update offer");
    // Nothing to clean at 1.2 s: the offer is the only alert.
    QVERIFY(Road::windows(QStringLiteral("^(已更新至|检测到已下载的安装包)")).isEmpty());
    QVERIFY(Road::pressKeys(offer, {QStringLiteral("Return")})); // 立即更新

    QVERIFY2(exits(old, launchTimeoutMs), "1.0.0 did not exit after the verified download");
    QCOMPARE(old->exitCode(), 0);
    const QString relaunched = Road::waitForWindow(mainWindow(QStringLiteral("1.1.0")), launchTimeoutMs);
    QVERIFY2(!relaunched.isEmpty(), "1.1.0 did not start");
    QCOMPARE(Road::bundleVersion(m_road->installedBundle()), QStringLiteral("1.1.0"));
    // The swap went through the bundle's exchange helper, copied beside the script.
    QVERIFY(QFileInfo(m_road->cacheRoot() + QStringLiteral("/quelmari-exchange")).isExecutable());

    const QString prompt = waitForOffer(QStringLiteral("已更新至 Quelmari Design v1.1.0"));
    QVERIFY2(!prompt.isEmpty(), "no cleanup prompt after the update");
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/pending_cleanup.json")));
    QVERIFY(Road::pressKeys(prompt, {QStringLiteral("Return")})); // 移入废纸篓

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_road->trashFiles() + u'/' + packageName), alertTimeoutMs);
    QVERIFY(QFile::exists(m_road->home() + QStringLiteral("/.local/share/Trash/info/") + packageName + QStringLiteral(".trashinfo")));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/updates/") + packageName));
    // Another program's update may pass through /tmp meanwhile; a leaked one of ours stays.
    QTRY_COMPARE_WITH_TIMEOUT(newMountPoints(m_mountsBefore), QStringList(), 15000);
    // The bundle it replaced goes once 1.1.0 has shown that it started, a few seconds in.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_road->applications()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                              QStringList{QStringLiteral("Quelmari Design.app")}, alertTimeoutMs);
    QVERIFY(QFile::exists(m_road->cacheRoot() + QStringLiteral("/launch_confirmed")));
    // Its start confirmed, nothing ends it.
    QTest::qWait(1000);
    QVERIFY(!Road::windows(mainWindow(QStringLiteral("1.1.0"))).isEmpty());
}

void TestE2EUpdate::newVersionThatCannotStartIsRolledBack_data()
{
    QTest::addColumn<Road::Release::Start>("start");
    QTest::addColumn<bool>("crashAfterWindow"); // the test kills the real 1.1.0 once its window is up
    QTest::newRow("crashes at once") << Road::Release::Start::CrashesAtOnce << false;
    QTest::newRow("hangs") << Road::Release::Start::Hangs << false;
    // Before it has shown that it started: what it clears at launch must not take the way back.
    QTest::newRow("crashes with its window up") << Road::Release::Start::Normally << true;
}

void TestE2EUpdate::newVersionThatCannotStartIsRolledBack()
{
    QFETCH(Road::Release::Start, start);
    QFETCH(bool, crashAfterWindow);
    Road::Release release;
    release.start = start;
    publish(release);
    QProcess *old = m_road->launch();
    const QString offer = waitForOffer(QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY(!offer.isEmpty());
    QVERIFY(Road::pressKeys(offer, {QStringLiteral("Return")}));
    QVERIFY(exits(old, launchTimeoutMs));
    if (crashAfterWindow) {
        const QString window = Road::waitForWindow(mainWindow(QStringLiteral("1.1.0")), launchTimeoutMs);
        QVERIFY2(!window.isEmpty(), "1.1.0 did not start");
        const qint64 pid = Road::windowPid(window);
        QVERIFY(pid > 0 && ::kill(pid_t(pid), SIGKILL) == 0);
    }

    // Why, for the version that comes back; it reads and removes it 1.2 s after its launch.
    const QString failure = m_road->cacheRoot() + QStringLiteral("/install_failure");
    const auto recorded = [&] {
        QFile file(failure);
        return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("nostart");
    };
    QTRY_VERIFY_WITH_TIMEOUT(recorded(), QUELMARI_E2E_START_LIMIT * 1000 + launchTimeoutMs);
    const QString back = Road::waitForWindow(mainWindow(QStringLiteral("1.0.0")), launchTimeoutMs);
    QVERIFY2(!back.isEmpty(), "1.0.0 was not started again");
    QVERIFY(Road::windowPid(back) != old->processId());
    QCOMPARE(Road::bundleVersion(m_road->installedBundle()), QStringLiteral("1.0.0"));
    QVERIFY(Road::windows(mainWindow(QStringLiteral("1.1.0"))).isEmpty());
    QCOMPARE(scriptsRunningFrom(m_road->root()), 0); // a 1.1.0 that hung was ended first
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_road->applications()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                              QStringList{QStringLiteral("Quelmari Design.app")}, alertTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(newMountPoints(m_mountsBefore), QStringList(), 15000);

    // The version back says so, instead of claiming an update; the package is gone.
    const QString notice = waitForOffer(QStringLiteral("更新未能安装"));
    QVERIFY2(!notice.isEmpty(), "no failed-install notice");
    QVERIFY(Road::windows(QStringLiteral("^已更新至")).isEmpty());
    QVERIFY(!QFile::exists(failure));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/pending_cleanup.json")));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/updates/") + packageName));
    const qsizetype checksBefore = m_server->requestCount();
    QVERIFY(Road::pressKeys(notice, {QStringLiteral("Return")}));
    // The silent check of this launch asks, and does not offer the same version again.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() > checksBefore, alertTimeoutMs);
    QTest::qWait(2000);
    QVERIFY(Road::windows(QStringLiteral("Quelmari Design v1\\.1\\.0$")).isEmpty());
}

void TestE2EUpdate::digestMismatchKeepsTheRunningVersion()
{
    Road::Release release;
    release.wrongDigest = true;
    publish(release);
    QProcess *app = m_road->launch();
    const QString offer = waitForOffer(QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY(!offer.isEmpty());
    QVERIFY(Road::pressKeys(offer, {QStringLiteral("Return")}));

    const QString refused = waitForOffer(QStringLiteral("安装包校验未通过"));
    QVERIFY2(!refused.isEmpty(), "no mismatch alert");
    QCOMPARE(app->state(), QProcess::Running);
    QCOMPARE(Road::bundleVersion(m_road->installedBundle()), QStringLiteral("1.0.0"));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/updates/") + packageName));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/pending_cleanup.json")));
    QVERIFY(Road::pressKeys(refused, {QStringLiteral("Return")}));
    QVERIFY(Road::waitForNoWindow(exactly(QStringLiteral("安装包校验未通过")), alertTimeoutMs));
    QCOMPARE(app->state(), QProcess::Running);
    QVERIFY(!Road::windows(mainWindow(QStringLiteral("1.0.0"))).isEmpty());
}

void TestE2EUpdate::skippedVersionIsNotOfferedAgain()
{
    publish({});
    m_road->launch();
    const QString offer = waitForOffer(QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY(!offer.isEmpty());
    // The third button, "跳过此版本", reached from the keyboard.
    QVERIFY(Road::pressKeys(offer, {QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
    QVERIFY(Road::waitForNoWindow(exactly(QStringLiteral("发现新版本 Quelmari Design v1.1.0")), alertTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(QSettings(m_road->settingsFile(), QSettings::IniFormat)
                                  .value(QStringLiteral("quelmari.skippedVersion")).toString(),
                              QStringLiteral("1.1.0"), alertTimeoutMs);

    m_road->stopAll();
    const qsizetype checksBefore = m_server->requestCount();
    m_road->launch();
    QVERIFY(!Road::waitForWindow(mainWindow(QStringLiteral("1.0.0")), launchTimeoutMs).isEmpty());
    // The relaunch asks for the manifest again, and then stays quiet.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() > checksBefore, alertTimeoutMs);
    QTest::qWait(2000);
    QVERIFY(Road::windows(QStringLiteral("Quelmari Design v1\\.1\\.0$")).isEmpty());
}

void TestE2EUpdate::compulsoryUpdateIsOfferedAfterASkip()
{
    {
        QDir().mkpath(QFileInfo(m_road->settingsFile()).absolutePath());
        QSettings settings(m_road->settingsFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("quelmari.skippedVersion"), QStringLiteral("1.1.0"));
    }
    Road::Release release;
    release.minSupported = QStringLiteral("1.0.5");
    publish(release);
    QProcess *old = m_road->launch();
    const QString offer = waitForOffer(QStringLiteral("需要更新至 Quelmari Design v1.1.0"));
    QVERIFY2(!offer.isEmpty(), "no compulsory offer");
    // Its one button installs; Escape and closing are refused (tst_alertpresenter).
    QVERIFY(Road::pressKeys(offer, {QStringLiteral("Return")}));
    QVERIFY(exits(old, launchTimeoutMs));
    QVERIFY(!Road::waitForWindow(mainWindow(QStringLiteral("1.1.0")), launchTimeoutMs).isEmpty());
}

void TestE2EUpdate::imageThatCannotBeAttached()
{
    Road::Release release;
    release.brokenImage = true;
    publish(release);
    QProcess *old = m_road->launch();
    const QString offer = waitForOffer(QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY(!offer.isEmpty());
    QVERIFY(Road::pressKeys(offer, {QStringLiteral("Return")}));
    QVERIFY(exits(old, launchTimeoutMs));

    // The script gives up, and the version still installed comes back.
    const QString back = Road::waitForWindow(mainWindow(QStringLiteral("1.0.0")), launchTimeoutMs);
    QVERIFY2(!back.isEmpty(), "1.0.0 was not started again");
    QVERIFY(Road::windowPid(back) != old->processId());
    QCOMPARE(Road::bundleVersion(m_road->installedBundle()), QStringLiteral("1.0.0"));
    // Another program's update may pass through /tmp meanwhile; a leaked one of ours stays.
    QTRY_COMPARE_WITH_TIMEOUT(newMountPoints(m_mountsBefore), QStringList(), 15000);
    QCOMPARE(QDir(m_road->applications()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("Quelmari Design.app")});

    // The version back says why, once, instead of claiming an update; the package is gone.
    const QString notice = waitForOffer(QStringLiteral("更新未能安装"));
    QVERIFY2(!notice.isEmpty(), "no failed-install notice");
    QVERIFY(Road::windows(QStringLiteral("^已更新至")).isEmpty());
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/pending_cleanup.json")));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/install_failure")));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/updates/") + packageName));
    const qsizetype checksBefore = m_server->requestCount();
    QVERIFY(Road::pressKeys(notice, {QStringLiteral("Return")}));
    // The silent check of this launch asks, and does not offer the same version again.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() > checksBefore, alertTimeoutMs);
    QTest::qWait(2000);
    QVERIFY(Road::windows(QStringLiteral("Quelmari Design v1\\.1\\.0$")).isEmpty());
}

void TestE2EUpdate::leftoversOfAKilledUpdateGoAtLaunch()
{
    // Killed after the swap: the old bundle in a staging folder beside the installed one.
    const QString staging = m_road->applications() + QStringLiteral("/.quelmari-update-Kil1ed");
    QVERIFY(QDir().mkpath(staging));
    QVERIFY(Road::copyBundle(bundleSource, staging + QStringLiteral("/new.app"), QStringLiteral("0.9.0")));
    QVERIFY(QDir().mkpath(m_road->applications() + QStringLiteral("/.quelmari-keep")));
    publish({});
    m_road->launch();
    QVERIFY(!Road::waitForWindow(mainWindow(QStringLiteral("1.0.0")), launchTimeoutMs).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(staging), alertTimeoutMs);
    QCOMPARE(QDir(m_road->applications()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral(".quelmari-keep"), QStringLiteral("Quelmari Design.app")}));
    QCOMPARE(Road::bundleVersion(m_road->installedBundle()), QStringLiteral("1.0.0"));
}

void TestE2EUpdate::manifestSignedByAnotherKeyIsRefused()
{
    // The installed 1.0.0 is the build that fixes a publisher key; the website's manifest is
    // properly signed, but with another key, as someone who took over the server could.
    QVERIFY(QDir(m_road->installedBundle()).removeRecursively());
    QVERIFY(Road::copyBundle(signedBundleSource, m_road->installedBundle(), QStringLiteral("1.0.0")));
    Road::Release release;
    release.signingKey = m_road->root() + QStringLiteral("/intruder.key");
    const QByteArray intruderKey = Road::makeSigningKey(release.signingKey);
    QVERIFY(!intruderKey.isEmpty());
    publish(release);
    const QString manifest = m_road->root() + QStringLiteral("/latest.json");
    QVERIFY2(Road::releaseTool({QStringLiteral("verify"), QStringLiteral("--manifest"), manifest, QStringLiteral("--signature"),
                                manifest + QStringLiteral(".sig"), QStringLiteral("--public-key"), QString::fromLatin1(intruderKey)}),
             "the served signature is not a valid one of the other key");

    QProcess *app = m_road->launch();
    QVERIFY(!Road::waitForWindow(mainWindow(QStringLiteral("1.0.0")), launchTimeoutMs).isEmpty());
    const auto asked = [this](const QByteArray &path) {
        const QList<TestHttpServer::Request> requests = m_server->requests();
        return std::any_of(requests.begin(), requests.end(), [&](const auto &request) { return request.path == path; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked("/releases/latest.json") && asked("/releases/latest.json.sig"), alertTimeoutMs);
    QTest::qWait(2000); // an offer would be up by now

    QVERIFY(Road::windows(QStringLiteral("^(发现新版本|需要更新至) ")).isEmpty());
    QCOMPARE(app->state(), QProcess::Running);
    QVERIFY(!Road::windows(mainWindow(QStringLiteral("1.0.0"))).isEmpty());
    QCOMPARE(Road::bundleVersion(m_road->installedBundle()), QStringLiteral("1.0.0"));
    QVERIFY(!asked(Road::packagePath().toUtf8()));
    QVERIFY(!QFile::exists(m_road->cacheRoot() + QStringLiteral("/updates/") + packageName));
}

void TestE2EUpdate::updateByDelta_data()
{
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<bool>("brokenDelta");
    QTest::newRow("the delta builds the new bundle") << true << false;
    // Other bytes of the delta's size: its digest fails, and the image comes in the same panel.
    QTest::newRow("a broken delta, then the image") << true << true;
    // The same manifest, to a build that takes no delta: the image, as before there were deltas.
    QTest::newRow("a build without a publisher key takes the image") << false << false;
}

void TestE2EUpdate::updateByDelta()
{
    QFETCH(bool, signedBuild);
    QFETCH(bool, brokenDelta);
    const bool byDelta = signedBuild && !brokenDelta;
    // A build that requires signed manifests, signed by the key the road publishes with; or the
    // unsigned build, which reads the same manifest.
    if (signedBuild) {
        QVERIFY(QDir(m_road->installedBundle()).removeRecursively());
        QVERIFY(Road::copyBundle(deltaBundleSource, m_road->installedBundle(), QStringLiteral("1.0.0")));
    }
    Road::Release release;
    release.signingKey = m_road->root() + QStringLiteral("/publisher.key");
    QVERIFY(QFile::copy(QStringLiteral(QUELMARI_E2E_DELTA_SIGNING_KEY), release.signingKey));
    QFile::setPermissions(release.signingKey, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    release.deltaFrom = m_road->installedBundle();
    release.brokenDelta = brokenDelta;
    QVERIFY(m_road->publish(*m_server, signedBuild ? deltaBundleSource : bundleSource, release));
    const qint64 deltaSize = QFileInfo(m_road->deltaFile()).size();
    const qint64 packageSize = QFileInfo(m_road->root() + u'/' + packageName).size();
    QVERIFY(deltaSize > 0 && deltaSize < packageSize);
    const QMap<QString, qint64> sizes{{QStringLiteral("/releases/latest.json"), QFileInfo(m_road->root() + QStringLiteral("/latest.json")).size()},
                                      {QStringLiteral("/releases/latest.json.sig"), QFileInfo(m_road->root() + QStringLiteral("/latest.json.sig")).size()}};

    QProcess *old = m_road->launch();
    const QString offer = waitForOffer(QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY2(!offer.isEmpty(), "no update offer");
    QVERIFY(Road::pressKeys(offer, {QStringLiteral("Return")})); // 立即更新
    QVERIFY2(exits(old, launchTimeoutMs), "1.0.0 did not exit");
    QCOMPARE(old->exitCode(), 0);
    QVERIFY2(!Road::waitForWindow(mainWindow(QStringLiteral("1.1.0")), launchTimeoutMs).isEmpty(), "1.1.0 did not start");
    QCOMPARE(Road::bundleVersion(m_road->installedBundle()), QStringLiteral("1.1.0"));

    // The delta once; the image only after a broken one, once. No alert on either road.
    QCOMPARE(m_server->requestCount(Road::deltaPath().toUtf8()), signedBuild ? 1 : 0);
    QCOMPARE(m_server->requestCount(Road::packagePath().toUtf8()), byDelta ? 0 : 1);
    QVERIFY(Road::windows(QStringLiteral("^(下载更新失败|安装包校验未通过|更新未能安装|启动安装器失败)")).isEmpty());
    if (byDelta) {
        // Beside the manifest and its signature, no more than the delta's bytes were sent.
        // (The page of a path the server does not know is its own short one.)
        const qint64 notFound = qint64(sizeof "<html><body>not found</body></html>" - 1);
        qint64 besideDelta = 0;
        for (const TestHttpServer::Request &request : m_server->requests()) {
            const QString path = QString::fromUtf8(request.path);
            if (path != Road::deltaPath())
                besideDelta += sizes.value(path, notFound);
        }
        QVERIFY2(m_server->bodyBytesSent() - besideDelta <= deltaSize,
                 qPrintable(QStringLiteral("%1 bytes sent for a delta of %2").arg(m_server->bodyBytesSent() - besideDelta).arg(deltaSize)));
    }
    // The script the application left: a built bundle to swap in, or the image after a broken delta.
    QFile script(m_road->cacheRoot() + QStringLiteral("/apply_update.sh"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QByteArray text = script.readAll();
    QCOMPARE(text.contains("\nDMG_PATH=\"\"\n"), byDelta);
    QCOMPARE(text.contains("\nBUILT_APP=\"\"\n"), !byDelta);
    QTRY_COMPARE_WITH_TIMEOUT(newMountPoints(m_mountsBefore), QStringList(), 15000);
    // What was downloaded is what 1.1.0 offers to clean up: the delta, or the image.
    const QString downloaded = byDelta ? packageName + QStringLiteral(".delta") : packageName;
    const QString prompt = waitForOffer(QStringLiteral("已更新至 Quelmari Design v1.1.0"));
    QVERIFY2(!prompt.isEmpty(), "no cleanup prompt after the update");
    QVERIFY(Road::pressKeys(prompt, {QStringLiteral("Return")})); // 移入废纸篓
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_road->trashFiles() + u'/' + downloaded), alertTimeoutMs);
    QCOMPARE(QDir(m_road->cacheRoot() + QStringLiteral("/updates")).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The staging folder and the bundle it replaced go once 1.1.0 has shown that it started.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_road->applications()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                              QStringList{QStringLiteral("Quelmari Design.app")}, alertTimeoutMs);
    QVERIFY(!Road::windows(mainWindow(QStringLiteral("1.1.0"))).isEmpty());
}

QTEST_GUILESS_MAIN(TestE2EUpdate)
#include "tst_e2e_update.moc"
