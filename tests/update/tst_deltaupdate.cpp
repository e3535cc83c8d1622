// The delta road of the update service against a real server on 127.0.0.1: a build that requires
// signed manifests fetches the delta from the running version instead of the image and builds the
// new bundle beside the installed one; every way that road fails ends in one download of the full
// package, in the same panel and with no alert of its own.
#include "DeltaFixture.h"
#include "TestBytes.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "cleanup/PendingCleanupRecord.h"
#include "core/AppConfig.h"
#include "update/DeltaInstall.h"
#include "update/ManifestSignature.h"
#include "update/UpdateRecovery.h"
#include "ui/UpdateProgressWindowController.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace DeltaFixture;

namespace {

const QString packagePath = QStringLiteral("/QuelmariDesign-2.0.0.dmg");
const QString deltaPath = QStringLiteral("/QuelmariDesign-2.0.0.delta");
const QString offered = QStringLiteral("2.0.0");
const QString bundleName = QStringLiteral("Quelmari Design.app");

QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString scriptValue(const QByteArray &script, const QString &name)
{
    const QRegularExpression line(QStringLiteral("\n") + name + QStringLiteral("=\"(.*)\"\n"));
    return line.match(QString::fromUtf8(script)).captured(1);
}

QStringList updatesFolder()
{
    return QDir(AppConfig::updatesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// How a row spoils the delta road before the download starts.
enum class Spoil {
    NoDeltaForThisVersion,
    SizeZero,
    NoDigest,
    DeltaDigestMismatch,
    DeltaCorruptUnsealed, // a byte changed, the closing digest no longer matches
    DeltaCorruptSealed,   // a byte of a patch changed and the closing digest made again
    InstalledBundleDiffers,
    InstalledBundleGainedAFile,
    TreeDigestMismatch,
    BuiltBundleOfAnotherVersion,
    DeltaMissing,         // 404
    DeltaLongerThanItsSize,
};

} // namespace

Q_DECLARE_METATYPE(Spoil)

class TestDeltaUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deltaRoadBuildsTheBundleAndFetchesNoImage();
    void failuresFallBackToOneFullDownload_data();
    void failuresFallBackToOneFullDownload();
    void unsignedBuildIgnoresDeltas();
    void buildStoppedByQuittingLeavesNothing();
    void newerDownloadCancelsTheBuild();

private:
    struct Started
    {
        QByteArray script;
    };
    void makeRig(bool signedBuild);
    ReleaseArtifact artifact(const QByteArray &delta, const QString &from = AppConfig::currentVersion()) const;
    void serveDelta(const QByteArray &bytes) { m_server->setRoute(deltaPath, TestHttpServer::Route::ok(bytes)); }

    QTemporaryDir m_fixture;
    QString m_old;             // the running version's bundle as released
    QString m_new;             // the offered version's bundle as released
    QByteArray m_delta;        // from m_old to m_new
    QByteArray m_deltaOfOther; // from m_old to a bundle that says it is 2.0.1
    QByteArray m_package;      // what stands for the image

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_installed; // the running bundle, where the update goes
    std::unique_ptr<UpdaterRig> m_rig;
    QList<Started> m_started;
};

void TestDeltaUpdate::initTestCase()
{
    QVERIFY(m_fixture.isValid());
    m_old = m_fixture.filePath(QStringLiteral("old/") + bundleName);
    m_new = m_fixture.filePath(QStringLiteral("new/") + bundleName);
    const QString other = m_fixture.filePath(QStringLiteral("other/") + bundleName);
    QVERIFY(makeVersion(m_old, AppConfig::currentVersion(), false));
    QVERIFY(makeVersion(m_new, offered, true));
    QVERIFY(makeVersion(other, QStringLiteral("2.0.1"), true));
    const QString deltaFile = m_fixture.filePath(QStringLiteral("delta"));
    const BundleDelta::Created created = BundleDelta::create(m_old, m_new, deltaFile);
    QVERIFY2(created.ok, qPrintable(created.error));
    m_delta = readFile(deltaFile);
    QVERIFY(BundleDelta::create(m_old, other, deltaFile).ok);
    m_deltaOfOther = readFile(deltaFile);
    m_package = randomBytes(3 * int(m_delta.size()) + 100'000, 11);
    QVERIFY(m_delta.size() < m_package.size());
}

void TestDeltaUpdate::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_settings = std::make_unique<QSettings>(m_home->settingsFile(), QSettings::IniFormat);
    m_server = std::make_unique<TestHttpServer>();
    m_server->setRoute(packagePath, TestHttpServer::Route::ok(m_package));
    serveDelta(m_delta);
    m_work = std::make_unique<QTemporaryDir>();
    m_installed = m_work->filePath(QStringLiteral("Applications/") + bundleName);
    QDir().mkpath(m_work->filePath(QStringLiteral("Applications")));
    QCOMPARE(BundleFixture::run(QStringLiteral("cp"), {QStringLiteral("-a"), m_old, m_installed}), 0);
    m_started.clear();
}

void TestDeltaUpdate::cleanup()
{
    m_rig.reset();
    m_server.reset();
    m_work.reset();
    m_settings.reset();
    m_home.reset();
}

void TestDeltaUpdate::makeRig(bool signedBuild)
{
    UpdateEnvironment environment = UpdaterRig::environment(UpdaterRig::unusedManifestUrl());
    environment.bundlePath = m_installed;
    m_rig = std::make_unique<UpdaterRig>(*m_settings, environment);
    m_rig->updater.setUpdatePublicKey(signedBuild ? ManifestSignature::generateKeyPair()->publicKeyText : QByteArray());
    m_rig->updater.setScriptStarter([this](const QString &, const QStringList &arguments, const QProcessEnvironment &,
                                           QString *, qint64 *) {
        m_started.append({readFile(arguments.value(0))});
        return true;
    });
}

ReleaseArtifact TestDeltaUpdate::artifact(const QByteArray &delta, const QString &from) const
{
    ReleaseArtifact package{m_server->url(packagePath).toString(), packagePath.mid(1), m_package.size(), sha256Of(m_package),
                            std::nullopt};
    package.deltas = {
        ReleaseDelta{QStringLiteral("0.0.1"), m_server->url(QStringLiteral("/elsewhere")).toString(), 10, sha256Of("x")},
        ReleaseDelta{from, m_server->url(deltaPath).toString(), delta.size(), sha256Of(delta)},
    };
    return package;
}

void TestDeltaUpdate::deltaRoadBuildsTheBundleAndFetchesNoImage()
{
    makeRig(true);
    const QMap<QString, QByteArray> installedBefore = tree(m_installed);
    // The running version as the manifest writes it: 1.0 is 1.0.0.
    QString from = AppConfig::currentVersion();
    if (from.endsWith(QStringLiteral(".0")))
        from.chop(2);
    m_rig->updater.startDownload(offered, artifact(m_delta, from));
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 30000);
    QCOMPARE(m_rig->terminations, 1);

    // The delta's bytes, no more, and never the image.
    QCOMPARE(m_server->requestCount(deltaPath.toUtf8()), 1);
    QCOMPARE(m_server->requestCount(packagePath.toUtf8()), 0);
    QVERIFY(m_server->bodyBytesSent() <= m_delta.size());

    // The script swaps in the bundle built beside the installed one, and attaches nothing.
    const QByteArray &script = m_started.first().script;
    const QString built = scriptValue(script, QStringLiteral("BUILT_APP"));
    QCOMPARE(scriptValue(script, QStringLiteral("DMG_PATH")), QString());
    // The built tree's digest, which the script checks again before anything else.
    QCOMPARE(scriptValue(script, QStringLiteral("EXPECTED_SHA256")), QString::fromLatin1(BundleDelta::treeDigest(m_new)->toHex()));
    QCOMPARE(QFileInfo(built).fileName(), QStringLiteral("new.app"));
    const QFileInfo staging(QFileInfo(built).absolutePath());
    QCOMPARE(staging.absolutePath(), QFileInfo(m_installed).absolutePath());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\.quelmari-update-[A-Za-z0-9]{6}$")).match(staging.fileName()).hasMatch(),
             qPrintable(built));
    QCOMPARE(tree(built), tree(m_new));
    QCOMPARE(*BundleDelta::treeDigest(built), *BundleDelta::treeDigest(m_new));
    QCOMPARE(tree(m_installed), installedBefore);
    QCOMPARE(beside(m_installed), QStringList{staging.fileName()});

    // The delta is what the next version offers to remove; no package folder was made.
    const QString kept = AppConfig::updatesDir() + QStringLiteral("/QuelmariDesign-2.0.0.dmg.delta");
    QCOMPARE(updatesFolder(), QStringList{QFileInfo(kept).fileName()});
    QCOMPARE(readFile(kept), m_delta);
    const std::optional<PendingCleanupRecord> record = PendingCleanupRecord::decode(readFile(AppConfig::pendingCleanupFile()));
    QVERIFY(record);
    QCOMPARE(*record, (PendingCleanupRecord{kept, offered, QStringLiteral("auto_update")}));
    QVERIFY(!UpdaterRig::cacheEntries().join(u'\n').contains(QStringLiteral("package-")));

    // The panel showed the building, with the preparation's words.
    using Call = RecordingUpdateUserDriver::Call;
    QCOMPARE(m_rig->recorded.calls(), (QList<Call>{Call::DownloadStarted, Call::Progress, Call::Verifying, Call::PreparingInstall,
                                                   Call::PreparingProgress, Call::ReadyToInstall}));
    const RecordingUpdateUserDriver::Record last = [&] {
        RecordingUpdateUserDriver::Record found{};
        for (const auto &record : m_rig->recorded.records)
            if (record.call == Call::PreparingProgress)
                found = record;
        return found;
    }();
    QVERIFY(last.progress.total > 0);
    QCOMPARE(last.progress.received, last.progress.total);
    QCOMPARE(m_rig->panel()->statusLabel()->text(), QStringLiteral("校验通过，正在准备安装并重启…"));
    QCOMPARE(m_rig->panel()->progressBar()->value(), 100);
    QVERIFY(m_rig->alerts.shown().isEmpty());
}

void TestDeltaUpdate::failuresFallBackToOneFullDownload_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<int>("deltaRequests");

    QTest::newRow("no delta from the running version") << Spoil::NoDeltaForThisVersion << 0;
    QTest::newRow("a delta of size zero is not asked for") << Spoil::SizeZero << 0;
    QTest::newRow("a delta without a digest is not asked for") << Spoil::NoDigest << 0;
    QTest::newRow("the delta fails its digest") << Spoil::DeltaDigestMismatch << 1;
    QTest::newRow("the delta damaged, its closing digest wrong") << Spoil::DeltaCorruptUnsealed << 1;
    QTest::newRow("the delta damaged in a patch, sealed again") << Spoil::DeltaCorruptSealed << 1;
    QTest::newRow("the installed bundle is not the release it claims to be") << Spoil::InstalledBundleDiffers << 1;
    QTest::newRow("the installed bundle has a file more") << Spoil::InstalledBundleGainedAFile << 1;
    QTest::newRow("the tree built does not have the target's digest") << Spoil::TreeDigestMismatch << 1;
    QTest::newRow("the bundle built is of another version") << Spoil::BuiltBundleOfAnotherVersion << 1;
    QTest::newRow("the delta is not on the server") << Spoil::DeltaMissing << 1;
    QTest::newRow("the server sends more than the delta's size") << Spoil::DeltaLongerThanItsSize << 1;
}

void TestDeltaUpdate::failuresFallBackToOneFullDownload()
{
    QFETCH(Spoil, spoil);
    QFETCH(int, deltaRequests);

    makeRig(true);
    ReleaseArtifact package = artifact(m_delta);
    QByteArray served = m_delta;
    // Past the header: in the entries and their patches.
    const qsizetype inside = m_delta.size() / 2;
    switch (spoil) {
    case Spoil::NoDeltaForThisVersion:
        package = artifact(m_delta, QStringLiteral("0.9.9"));
        break;
    case Spoil::SizeZero:
        package.deltas.last().size = 0;
        break;
    case Spoil::NoDigest:
        package.deltas.last().sha256 = QString();
        break;
    case Spoil::DeltaDigestMismatch:
        package.deltas.last().sha256 = sha256Of("another delta");
        break;
    case Spoil::DeltaCorruptUnsealed:
        served = flippedAt(m_delta, inside);
        package = artifact(served);
        break;
    case Spoil::DeltaCorruptSealed:
        served = resealed(flippedAt(m_delta, inside));
        package = artifact(served);
        break;
    case Spoil::InstalledBundleDiffers: {
        const QString engine = m_installed + QStringLiteral("/Contents/Resources/same.bin");
        QVERIFY(writeFile(engine, flippedAt(readFile(engine), 10)));
        break;
    }
    case Spoil::InstalledBundleGainedAFile:
        QVERIFY(writeFile(m_installed + QStringLiteral("/Contents/Resources/stray"), "x"));
        break;
    case Spoil::TreeDigestMismatch:
        served = resealed(flippedAt(m_delta, targetDigestOffset));
        package = artifact(served);
        break;
    case Spoil::BuiltBundleOfAnotherVersion:
        served = m_deltaOfOther;
        package = artifact(served);
        break;
    case Spoil::DeltaMissing:
        m_server->setRoute(deltaPath, TestHttpServer::Route::page(404, "<html>not here</html>"));
        break;
    case Spoil::DeltaLongerThanItsSize:
        served = m_delta + QByteArray(4096, 'z');
        break;
    }
    if (spoil != Spoil::DeltaMissing)
        serveDelta(served);
    const QMap<QString, QByteArray> installedBefore = tree(m_installed);

    m_rig->updater.startDownload(offered, package);
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 30000);

    // One full download, installed from the image as without deltas.
    QCOMPARE(m_server->requestCount(deltaPath.toUtf8()), deltaRequests);
    QCOMPARE(m_server->requestCount(packagePath.toUtf8()), 1);
    const QByteArray &script = m_started.first().script;
    QCOMPARE(scriptValue(script, QStringLiteral("BUILT_APP")), QString());
    QCOMPARE(QFileInfo(scriptValue(script, QStringLiteral("DMG_PATH"))).fileName(), packagePath.mid(1));
    QCOMPARE(scriptValue(script, QStringLiteral("EXPECTED_SHA256")), sha256Of(m_package));
    QCOMPARE(m_rig->terminations, 1);

    // No alert, one panel, nothing of the delta left.
    QVERIFY(m_rig->alerts.shown().isEmpty());
    using Call = RecordingUpdateUserDriver::Call;
    const QList<Call> calls = m_rig->recorded.calls();
    QCOMPARE(calls.count(Call::DownloadStarted), 1);
    QCOMPARE(calls.count(Call::Error), 0);
    QCOMPARE(calls.count(Call::Dismiss), 0);
    QCOMPARE(calls.last(), Call::ReadyToInstall);
    QCOMPARE(m_rig->recorded.records.last().call, Call::ReadyToInstall);
    QCOMPARE(beside(m_installed), QStringList());
    QCOMPARE(tree(m_installed), installedBefore);
    QCOMPARE(updatesFolder(), QStringList{packagePath.mid(1)});
}

void TestDeltaUpdate::unsignedBuildIgnoresDeltas()
{
    makeRig(false);
    m_rig->updater.startDownload(offered, artifact(m_delta));
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 30000);
    QCOMPARE(m_server->requestCount(deltaPath.toUtf8()), 0);
    QCOMPARE(m_server->requestCount(packagePath.toUtf8()), 1);
    QCOMPARE(scriptValue(m_started.first().script, QStringLiteral("BUILT_APP")), QString());
    QVERIFY(!scriptValue(m_started.first().script, QStringLiteral("DMG_PATH")).isEmpty());
    using Call = RecordingUpdateUserDriver::Call;
    QCOMPARE(m_rig->recorded.calls(), (QList<Call>{Call::DownloadStarted, Call::Progress, Call::Verifying,
                                                   Call::PreparingInstall, Call::ReadyToInstall}));
}

void TestDeltaUpdate::buildStoppedByQuittingLeavesNothing()
{
    // A bundle large enough that its building is still under way when the application quits.
    const QString big = m_work->filePath(QStringLiteral("big/") + bundleName);
    QVERIFY(makeVersion(big, offered, true));
    QVERIFY(writeFile(big + QStringLiteral("/Contents/Resources/large.bin"), QByteArray(48 << 20, 'q')));
    const QString deltaFile = m_work->filePath(QStringLiteral("big.delta"));
    QVERIFY(BundleDelta::create(m_old, big, deltaFile).ok);
    const QByteArray delta = readFile(deltaFile);
    serveDelta(delta);

    makeRig(true);
    const QMap<QString, QByteArray> installedBefore = tree(m_installed);
    m_rig->updater.startDownload(offered, artifact(delta));
    using Call = RecordingUpdateUserDriver::Call;
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorded.calls().contains(Call::PreparingProgress) || !m_started.isEmpty(), 30000);
    m_rig.reset(); // the application quits

    QVERIFY(m_started.isEmpty());
    QCOMPARE(beside(m_installed), QStringList());
    QCOMPARE(tree(m_installed), installedBefore);
    QCOMPARE(m_server->requestCount(packagePath.toUtf8()), 0);
}

void TestDeltaUpdate::newerDownloadCancelsTheBuild()
{
    const QString big = m_work->filePath(QStringLiteral("big/") + bundleName);
    QVERIFY(makeVersion(big, offered, true));
    QVERIFY(writeFile(big + QStringLiteral("/Contents/Resources/large.bin"), QByteArray(48 << 20, 'q')));
    const QString deltaFile = m_work->filePath(QStringLiteral("big.delta"));
    QVERIFY(BundleDelta::create(m_old, big, deltaFile).ok);
    const QByteArray delta = readFile(deltaFile);
    serveDelta(delta);

    makeRig(true);
    m_rig->updater.startDownload(offered, artifact(delta));
    using Call = RecordingUpdateUserDriver::Call;
    QTRY_VERIFY_WITH_TIMEOUT(m_rig->recorded.calls().contains(Call::PreparingProgress) || !m_started.isEmpty(), 30000);
    // "立即更新" once more: the running build is cancelled and says nothing; the new one installs.
    m_rig->updater.startDownload(offered, artifact(delta));
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 30000);
    QTest::qWait(200);
    QCOMPARE(m_started.size(), 1);
    const QString built = scriptValue(m_started.first().script, QStringLiteral("BUILT_APP"));
    QCOMPARE(tree(built), tree(big));
    // Only the staging folder of the build that was installed is left beside the bundle.
    QTRY_COMPARE_WITH_TIMEOUT(beside(m_installed), QStringList{QFileInfo(QFileInfo(built).absolutePath()).fileName()}, 10000);
    QCOMPARE(m_server->requestCount(packagePath.toUtf8()), 0);
    QVERIFY(m_rig->alerts.shown().isEmpty());
    QCOMPARE(m_rig->terminations, 1);
}

QTEST_MAIN(TestDeltaUpdate)
#include "tst_deltaupdate.moc"
