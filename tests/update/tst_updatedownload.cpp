#include "TestBytes.h"
#include "TestHttpServer.h"
#include "TestPlatform.h"
#include "UpdaterRig.h"
#include "cleanup/PendingCleanupRecord.h"
#include "core/AppConfig.h"
#include "core/ByteFormat.h"
#include "platform/Bundle.h"
#include "platform/PlatformPaths.h"
#include "ui/UpdateProgressWindowController.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

#include <sys/stat.h>

namespace {

// Everything in the updates folder, hidden entries included.
QStringList updatesFolder()
{
    return QDir(AppConfig::updatesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The kept bytes of a broken download and their record.
QStringList partialFiles()
{
    return {QStringLiteral(".package.partial"), QStringLiteral(".package.partial.json")};
}

const QString downloadFailed = QStringLiteral("下载更新失败");
const QString wrongLength = QStringLiteral("服务器返回的文件大小与版本清单不符。");

// The largest size seen at any of paths while it runs, looked at every millisecond.
class SizeWatch
{
public:
    explicit SizeWatch(QStringList paths) : m_paths(std::move(paths))
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { look(); });
        m_timer.start(1);
    }
    qint64 most()
    {
        look();
        return m_most;
    }

private:
    void look()
    {
        for (const QString &path : std::as_const(m_paths))
            m_most = std::max(m_most, QFileInfo(path).size());
    }
    QStringList m_paths;
    QTimer m_timer;
    qint64 m_most = 0;
};

struct StartedScript
{
    QString program;
    QStringList arguments;
    QString path;
    bool recordExisted = false;
    QByteArray script;
};

} // namespace

class TestUpdateDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void invalidUrl_data();
    void invalidUrl();
    void verifiedPackageIsHandedToTheScript();
    void quitsOnceTheScriptHasStagedTheBundle_data();
    void quitsOnceTheScriptHasStagedTheBundle();
    void progress_data();
    void progress();
    void answerOfAnotherLength_data();
    void answerOfAnotherLength();
    void transportFailure_data();
    void transportFailure();
    void errorPageIsThePackage_data();
    void errorPageIsThePackage();
    void storedName_data();
    void storedName();
    void unusableNameIsRefused_data();
    void unusableNameIsRefused();
    void scriptCannotBeWritten();
    void bashCannotBeStarted();
    void targetFolderTakesNothing();
    void secondDownloadCancelsTheFirst();

private:
    ReleaseArtifact artifact(const QString &path, const QByteArray &body, const QString &filename = QStringLiteral("QuelmariDesign-2.0.0.dmg"))
    {
        return ReleaseArtifact{m_server->url(path).toString(), filename, body.size(), sha256Hex(body), std::nullopt};
    }
    UpdateProgressWindowController *window() const { return m_rig->panel(); }

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<UpdaterRig> m_rig;
    QList<StartedScript> m_started;
    int m_terminations = 0;
    std::unique_ptr<QProcess> m_scriptStandIn; // a process that stands for the script, when set
    QString m_statusAtTermination;
    bool m_starterSucceeds = true;
};

void TestUpdateDownload::init()
{
    m_server = std::make_unique<TestHttpServer>();
    m_rig = std::make_unique<UpdaterRig>(m_server->url(QStringLiteral("/releases/latest.json")));
    m_started.clear();
    m_terminations = 0;
    m_statusAtTermination.clear();
    m_starterSucceeds = true;
    m_scriptStandIn.reset();
    m_rig->updater.setScriptStarter([this](const QString &program, const QStringList &arguments,
                                       const QProcessEnvironment &environment, QString *error, qint64 *pid) {
        m_started.append({program, arguments, environment.value(QStringLiteral("PATH")),
                          QFile::exists(AppConfig::pendingCleanupFile()), readAll(arguments.value(0))});
        if (!m_starterSucceeds)
            *error = QStringLiteral("boom");
        if (m_scriptStandIn)
            *pid = m_scriptStandIn->processId();
        return m_starterSucceeds;
    });
    m_rig->updater.setApplicationTerminator([this] {
        ++m_terminations;
        // What the panel shows as the application ends: no later frame comes.
        const UpdateProgressWindowController *panel = m_rig->panel();
        m_statusAtTermination = panel ? panel->statusLabel()->text() : QString();
    });
}

void TestUpdateDownload::cleanup()
{
    m_rig.reset();
    m_server.reset();
}

void TestUpdateDownload::invalidUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << QString();
    QTest::newRow("space in the host") << QStringLiteral("https://downloads.quelmari .example/a.dmg");
    QTest::newRow("bad port") << QStringLiteral("http://127.0.0.1:99999999/a.dmg");
}

void TestUpdateDownload::invalidUrl()
{
    QFETCH(QString, url);
    m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), ReleaseArtifact{url, QStringLiteral("a.dmg"), 1, QStringLiteral("00"), {}});
    // Shown at once, on the calling thread; no window, no request.
    QCOMPARE(m_rig->alerts.shown().size(), 1);
    QCOMPARE(m_rig->alerts.shown().first().messageText, QStringLiteral("更新地址无效"));
    QCOMPARE(m_rig->alerts.shown().first().informativeText, url);
    QCOMPARE(m_rig->alerts.shown().first().buttons, QStringList{QStringLiteral("好的")});
    QVERIFY(!window());
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0);
}

void TestUpdateDownload::verifiedPackageIsHandedToTheScript()
{
    const QByteArray body = randomBytes(300'000, 1);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
    const QString earlier = AppConfig::updatesDir() + QStringLiteral("/QuelmariDesign-2.0.0.dmg");
    QVERIFY(QFile(earlier).open(QIODevice::WriteOnly)); // a leftover of the same name is replaced

    ReleaseArtifact package = artifact(QStringLiteral("/pkg.dmg"), body);
    package.sha256 = u' ' + package.sha256.toUpper() + u'\n';
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), package);
    QVERIFY(window() && window()->window()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 15000);

    const StartedScript &started = m_started.first();
    QCOMPARE(started.program, QStringLiteral("/bin/bash"));
    QCOMPARE(started.arguments, QStringList{AppConfig::applyScriptFile()});
    QVERIFY(started.recordExisted); // the record comes before the script can run
    // Linux: the bundle's stand-ins of hdiutil, ditto, xattr and open come first; macOS: the
    // system's own tools, the PATH as the application was given it.
    if constexpr (TestPlatform::isMacOS)
        QCOMPARE(started.path, qEnvironmentVariable("PATH"));
    else
        QVERIFY(started.path.startsWith(Bundle::resourcesPath() + QStringLiteral("/bin:")));
    QCOMPARE(QFile::permissions(AppConfig::applyScriptFile()) & 0x7077,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                 | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
    QCOMPARE(m_terminations, 1);

    QCOMPARE(readAll(earlier), body);
    QCOMPARE(updatesFolder(), QStringList{QStringLiteral("QuelmariDesign-2.0.0.dmg")});
    const std::optional<PendingCleanupRecord> record = PendingCleanupRecord::decode(readAll(AppConfig::pendingCleanupFile()));
    QVERIFY(record);
    QCOMPARE(*record, (PendingCleanupRecord{earlier, QStringLiteral("2.0.0"), QStringLiteral("auto_update")}));
    // The script attaches its own hard link of the package, in a folder only this user may enter,
    // and hashes it again against the digest that was verified (as hex digits, nothing else).
    const QRegularExpression dmgLine(QStringLiteral("\nDMG_PATH=\"(.*)\"\n"));
    const QString staged = dmgLine.match(QString::fromUtf8(started.script)).captured(1);
    const QFileInfo stagedInfo(staged);
    QCOMPARE(stagedInfo.fileName(), QStringLiteral("QuelmariDesign-2.0.0.dmg"));
    QCOMPARE(QFileInfo(stagedInfo.path()).path(), AppConfig::cacheRoot());
    QVERIFY2(QRegularExpression(QStringLiteral("^package-[A-Za-z0-9]{6}$")).match(QFileInfo(stagedInfo.path()).fileName()).hasMatch(),
             qPrintable(staged));
    struct stat folderInfo {}, stagedStat {}, earlierStat {};
    QVERIFY(::stat(QFile::encodeName(stagedInfo.path()).constData(), &folderInfo) == 0);
    QCOMPARE(folderInfo.st_mode & 07777, mode_t(0700));
    QVERIFY(::stat(QFile::encodeName(staged).constData(), &stagedStat) == 0 && ::stat(QFile::encodeName(earlier).constData(), &earlierStat) == 0);
    QCOMPARE(stagedStat.st_ino, earlierStat.st_ino);
    QVERIFY(started.script.contains(QByteArray("\nEXPECTED_SHA256=\"" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "\"\n")));
    QVERIFY(started.script.contains("\nOFFERED_VERSION=\"2.0.0\"\n"));
    QVERIFY(started.script.contains(QByteArray("\nRUNNING_APP=\"" + Bundle::bundlePath().toUtf8() + "\"\n")));
    QVERIFY(started.script.contains(QByteArray("TARGET_APP=\"" + PlatformPaths::fallbackInstallPath().toUtf8() + "\"\n")));

    // The window is left as it is: it goes with the process, showing the last state already
    // when the application is asked to end.
    QCOMPARE(m_statusAtTermination, QStringLiteral("校验通过，正在准备安装并重启…"));
    QCOMPARE(window()->statusLabel()->text(), QStringLiteral("校验通过，正在准备安装并重启…"));
    QCOMPARE(window()->detailLabel()->text(), QStringLiteral("请稍候"));
    QCOMPARE(window()->progressBar()->maximum(), 0);
    QVERIFY(window()->window()->isVisible());
    QVERIFY_NO_UNEXPECTED_ALERTS(m_rig->alerts);
    QVERIFY(m_rig->alerts.shown().isEmpty());
    // The driver heard the download's states in their order, the last before the end.
    using Call = RecordingUpdateUserDriver::Call;
    QCOMPARE(m_rig->recorded.calls(), (QList<Call>{Call::DownloadStarted, Call::Progress, Call::Verifying,
                                                   Call::PreparingInstall, Call::ReadyToInstall}));
}

void TestUpdateDownload::quitsOnceTheScriptHasStagedTheBundle_data()
{
    QTest::addColumn<QString>("sign"); // what the script does while this version waits
    QTest::newRow("staged and checked") << "install_staged";
    QTest::newRow("failed before the swap") << "install_failure";
    QTest::newRow("gone") << "";
}

// The new bundle is staged and checked while this version still runs: it quits only when the
// script says so, has failed, or is gone, so the time without an application is the swap alone.
void TestUpdateDownload::quitsOnceTheScriptHasStagedTheBundle()
{
    QFETCH(QString, sign);
    m_scriptStandIn = std::make_unique<QProcess>();
    m_scriptStandIn->start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(m_scriptStandIn->waitForStarted());
    const QByteArray body = randomBytes(30'000, 7);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), artifact(QStringLiteral("/pkg.dmg"), body));
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 15000);
    QCOMPARE(window()->statusLabel()->text(), QStringLiteral("校验通过，正在准备安装并重启…"));
    // Still here while the script stages.
    QTest::qWait(300);
    QCOMPARE(m_terminations, 0);

    const QString folder = QFileInfo(AppConfig::applyScriptFile()).absolutePath();
    if (sign.isEmpty()) {
        m_scriptStandIn->kill();
        QVERIFY(m_scriptStandIn->waitForFinished());
    } else {
        QFile mark(folder + u'/' + sign);
        QVERIFY(mark.open(QIODevice::WriteOnly));
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_terminations, 1, 10000);
    QFile::remove(folder + u'/' + sign);
    QVERIFY(m_rig->alerts.shown().isEmpty());
}

void TestUpdateDownload::progress_data()
{
    QTest::addColumn<bool>("contentLength");
    QTest::addColumn<qint64>("manifestSize");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("shownTotal");

    // 40,000 bytes, stalled after 20,000.
    // (An announced length other than the manifest's size, and a body longer than the size, are
    // refused: answerOfAnotherLength.)
    QTest::newRow("announced length and the manifest's size agree") << true << qint64(40'000) << 50 << qint64(40'000);
    QTest::newRow("no length: the manifest size stands in") << false << qint64(40'000) << 50 << qint64(40'000);
    // (A size of zero bounds the body too: answerOfAnotherLength.)
}

void TestUpdateDownload::progress()
{
    QFETCH(bool, contentLength);
    QFETCH(qint64, manifestSize);
    QFETCH(int, percent);
    QFETCH(qint64, shownTotal);

    const QByteArray body = randomBytes(40'000, 2);
    TestHttpServer::Route route = TestHttpServer::Route::ok(body);
    route.contentLength = contentLength;
    route.stallAfter = 20'000;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), route);
    ReleaseArtifact package = artifact(QStringLiteral("/pkg.dmg"), body);
    package.size = manifestSize;
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), package);

    const QString detail = formatBytes(20'000) + QStringLiteral(" / ") + formatBytes(shownTotal);
    QTRY_COMPARE_WITH_TIMEOUT(window()->detailLabel()->text(), detail, 15000);
    QCOMPARE(window()->statusLabel()->text(), QStringLiteral("正在下载 v2.0.0…"));
    QCOMPARE(window()->progressBar()->maximum(), 100);
    QCOMPARE(window()->progressBar()->value(), percent);

    // Closing the window by hand does not stop the transfer; the rest still runs, unseen.
    window()->window()->close();
    m_server->resume();
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 15000);
    QVERIFY(!window()->window()->isVisible());
    QVERIFY(m_rig->alerts.shown().isEmpty());
}

void TestUpdateDownload::answerOfAnotherLength_data()
{
    QTest::addColumn<QString>("served");
    QTest::addColumn<qint64>("manifestSize"); // -1: the package's own
    QTest::addColumn<bool>("installs");
    QTest::addColumn<bool>("nothingWritten"); // refused before a byte of its body

    // The package is 300,000 bytes.
    QTest::newRow("endless body, no length announced") << "endless" << qint64(-1) << false << false;
    QTest::newRow("body longer than the size, the package first") << "longer" << qint64(-1) << false << false;
    QTest::newRow("Content-Length of 10^15 before the package's bytes") << "10^15" << qint64(-1) << false << true;
    QTest::newRow("Content-Length shorter than the size") << "shorter" << qint64(-1) << false << true;
    // The manifest is wrong: its size, not the server, has the last word.
    QTest::newRow("announced length other than the manifest's size") << "plain" << qint64(7) << false << true;
    QTest::newRow("no length, manifest size too small") << "no-length" << qint64(10'000) << false << false;
    // A size of zero is no licence for an endless body: not one byte is taken.
    QTest::newRow("no length, manifest size zero") << "endless" << qint64(0) << false << true;
    QTest::newRow("negative manifest size") << "endless" << qint64(-5) << false << true;
    // Without a length, the size tells that the body broke off: the rest is asked for.
    QTest::newRow("no length, closed before the size") << "no-length-closed" << qint64(-1) << true << false;
}

void TestUpdateDownload::answerOfAnotherLength()
{
    QFETCH(QString, served);
    QFETCH(qint64, manifestSize);
    QFETCH(bool, installs);
    QFETCH(bool, nothingWritten);

    const QByteArray body = randomBytes(300'000, 31);
    TestHttpServer::Route route = TestHttpServer::Route::ok(body);
    if (served == u"endless") {
        route.endless = true;
        route.contentLength = false;
    } else if (served == u"longer") {
        route = TestHttpServer::Route::ok(body + randomBytes(100'000, 32));
        route.contentLength = false;
    } else if (served == u"10^15") {
        route.contentLength = false;
        route.headers.emplaceBack("Content-Length", "1000000000000000");
    } else if (served == u"shorter") {
        route = TestHttpServer::Route::ok(body.left(150'000));
    } else if (served.startsWith(u"no-length")) {
        route.contentLength = false;
        if (served == u"no-length-closed") {
            route.acceptRanges = true;
            route.headers.emplaceBack("ETag", "\"p\"");
            route.breakAt = {100'000};
        }
    }
    m_server->setRoute(QStringLiteral("/pkg.dmg"), route);
    const ReleaseArtifact right = artifact(QStringLiteral("/pkg.dmg"), body);
    ReleaseArtifact offered = right;
    if (manifestSize != -1)
        offered.size = manifestSize;
    const QString package = AppConfig::updatesDir() + QStringLiteral("/QuelmariDesign-2.0.0.dmg");
    const QString partial = AppConfig::updatesDir() + QStringLiteral("/.package.partial");

    SizeWatch watch({partial, package});
    if (!installs)
        m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), offered);
    // Stops early when more than the size reaches the disk.
    const qint64 bound = std::max<qint64>(offered.size, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_rig->alerts.shown().isEmpty() || !m_started.isEmpty() || watch.most() > bound, 30000);
    QVERIFY2(watch.most() <= bound, qPrintable(QString::number(watch.most())));
    if (nothingWritten)
        QCOMPARE(watch.most(), 0);
    if (installs) {
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(readAll(package), body);
        QCOMPARE(updatesFolder(), QStringList{QStringLiteral("QuelmariDesign-2.0.0.dmg")});
        QVERIFY(m_rig->alerts.shown().isEmpty());
        return;
    }
    QCOMPARE(m_rig->alerts.shown().first().messageText, downloadFailed);
    QCOMPARE(m_rig->alerts.shown().first().informativeText, wrongLength);
    QVERIFY(!window()->window()->isVisible());
    QCOMPARE(updatesFolder(), QStringList()); // nothing of it is kept
    QVERIFY(m_started.isEmpty());

    // The same server, answering right, is then taken.
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), right);
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 30000);
    QCOMPARE(readAll(package), body);
    QVERIFY(watch.most() <= body.size());
    QCOMPARE(m_rig->alerts.shown().size(), 1);
}

void TestUpdateDownload::transportFailure_data()
{
    QTest::addColumn<bool>("refused");
    QTest::newRow("connection cut mid-body") << false;
    QTest::newRow("connection refused") << true;
}

void TestUpdateDownload::transportFailure()
{
    QFETCH(bool, refused);
    const QByteArray body = randomBytes(200'000, 3);
    TestHttpServer::Route route = TestHttpServer::Route::ok(body);
    route.cutAfter = 100'000;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), route);
    ReleaseArtifact package = artifact(QStringLiteral("/pkg.dmg"), body);
    if (refused) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        QUrl url(package.url);
        url.setPort(closed.serverPort());
        package.url = url.toString();
    }

    m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), package);
    QVERIFY(m_rig->alerts.waitForAlerts(1));
    const AlertRequest &shown = m_rig->alerts.shown().first();
    QCOMPARE(shown.messageText, QStringLiteral("下载更新失败"));
    QVERIFY(!shown.informativeText.isEmpty());
    const QList<UpdateFailure> failures = m_rig->recorded.failures();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures.first().kind, UpdateFailure::Kind::Transfer);
    QVERIFY(failures.first().transport); // the connection, not the disk
    if (refused)
        QCOMPARE(failures.first().transport->kind, TransportFailure::Kind::ConnectionRefused);
    QCOMPARE(shown.buttons, QStringList{QStringLiteral("好的")});
    QVERIFY(!window()->window()->isVisible()); // closed before the alert
    // What arrived is kept for the next attempt, never under the package's name.
    QCOMPARE(updatesFolder(), refused ? QStringList() : partialFiles());
    QVERIFY(m_started.isEmpty());
    QVERIFY(!QFile::exists(AppConfig::pendingCleanupFile()));
}

void TestUpdateDownload::errorPageIsThePackage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("digestOfThePage");
    QTest::addColumn<bool>("lengthOfThePage"); // the package is as long as the page
    QTest::newRow("404 page refused by the digest") << 404 << false << true;
    QTest::newRow("500 page refused by the digest") << 500 << false << true;
    // Proof that the page itself was stored and hashed: with its own digest it passes.
    QTest::newRow("404 page with its own digest") << 404 << true << true;
    // A page of another length than the package is refused before its body, as any answer is.
    QTest::newRow("404 page of another length") << 404 << false << false;
}

void TestUpdateDownload::errorPageIsThePackage()
{
    QFETCH(int, status);
    QFETCH(bool, digestOfThePage);
    QFETCH(bool, lengthOfThePage);
    const QByteArray page = "<html><body><h1>Not Found</h1></body></html>";
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::page(status, page));
    const QByteArray realPackage = lengthOfThePage ? randomBytes(page.size(), 10) : QByteArray("the real package");
    ReleaseArtifact package = artifact(QStringLiteral("/pkg.dmg"), digestOfThePage ? page : realPackage);

    if (!digestOfThePage)
        m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), package);
    if (digestOfThePage) {
        QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 15000);
        QCOMPARE(readAll(AppConfig::updatesDir() + QStringLiteral("/QuelmariDesign-2.0.0.dmg")), page);
        return;
    }
    QVERIFY(m_rig->alerts.waitForAlerts(1));
    QCOMPARE(m_rig->alerts.shown().first().messageText, lengthOfThePage ? QStringLiteral("安装包校验未通过") : downloadFailed);
    QCOMPARE(m_rig->alerts.shown().first().informativeText,
             lengthOfThePage ? QStringLiteral("SHA-256 哈希不匹配，已自动丢弃该更新包，请稍后重试。") : wrongLength);
    QVERIFY(!window()->window()->isVisible());
    QVERIFY(updatesFolder().isEmpty()); // the refused package is deleted
    QVERIFY(m_started.isEmpty());
    QVERIFY(!QFile::exists(AppConfig::pendingCleanupFile()));
}

void TestUpdateDownload::storedName_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("stored");
    QTest::newRow("folder part dropped") << "../x.dmg" << "x.dmg";
    QTest::newRow("shell characters and spaces") << "Quelmari $HOME `id` \"q\" \\b.dmg" << "Quelmari $HOME `id` \"q\" \\b.dmg";
}

void TestUpdateDownload::storedName()
{
    QFETCH(QString, filename);
    QFETCH(QString, stored);
    const QByteArray body = randomBytes(1000, 4);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), artifact(QStringLiteral("/pkg.dmg"), body, filename));
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 15000);
    QCOMPARE(updatesFolder(), QStringList{stored});
    QVERIFY(!QFile::exists(AppConfig::cacheRoot() + u'/' + stored) || stored == u"x.dmg");
    QVERIFY(!QFile::exists(AppConfig::cacheRoot() + QStringLiteral("/x.dmg")));
    QCOMPARE(readAll(AppConfig::updatesDir() + u'/' + stored), body);
    // The progress window shows the manifest's name as it stands.
    QTRY_COMPARE(window()->statusLabel()->text(), QStringLiteral("校验通过，正在准备安装并重启…"));
}

void TestUpdateDownload::unusableNameIsRefused_data()
{
    QTest::addColumn<QString>("filename");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("ends in a slash") << QStringLiteral("packages/");
    QTest::newRow("hidden name") << QStringLiteral("../.x.dmg");
    QTest::newRow("the partial download's name") << QStringLiteral(".package.partial");
    QTest::newRow("the partial download's record") << QStringLiteral(".package.partial.json");
    QTest::newRow("NUL after Chinese") << QStringLiteral("中\0$(id).dmg");
    QTest::newRow("right-to-left override") << QStringLiteral("x\u202Egmd.dmg");
}

void TestUpdateDownload::unusableNameIsRefused()
{
    QFETCH(QString, filename);
    const QString keep = AppConfig::updatesDir() + QStringLiteral("/keep.dmg");
    QFile keepFile(keep);
    QVERIFY(keepFile.open(QIODevice::WriteOnly) && keepFile.write("old") == 3);
    keepFile.close();
    const QByteArray body = randomBytes(1000, 5);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));

    m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), artifact(QStringLiteral("/pkg.dmg"), body, filename));
    QVERIFY(m_rig->alerts.waitForAlerts(1));
    QCOMPARE(m_rig->alerts.shown().first().messageText, QStringLiteral("保存更新包失败"));
    QVERIFY(!window()->window()->isVisible());
    QCOMPARE(updatesFolder(), QStringList{QStringLiteral("keep.dmg")});
    QCOMPARE(readAll(keep), QByteArray("old"));
    QVERIFY(QDir(AppConfig::cacheRoot()).exists(QStringLiteral("updates")));
    QVERIFY(!QFile::exists(AppConfig::pendingCleanupFile()));
    QVERIFY(m_started.isEmpty());
    QTest::qWait(50);
    QCOMPARE(m_server->requestCount(), 0); // refused before the request: nothing fetched
}

void TestUpdateDownload::scriptCannotBeWritten()
{
    QVERIFY(QDir().mkpath(AppConfig::applyScriptFile())); // a folder stands in the script's place
    const QByteArray body = randomBytes(1000, 6);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));

    m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), artifact(QStringLiteral("/pkg.dmg"), body));
    QVERIFY(m_rig->alerts.waitForAlerts(1));
    QCOMPARE(m_rig->alerts.shown().first().messageText, QStringLiteral("启动安装器失败"));
    QVERIFY(!m_rig->alerts.shown().first().informativeText.isEmpty());
    QVERIFY(!window()->window()->isVisible());
    QVERIFY(QFile::exists(AppConfig::pendingCleanupFile())); // the record stays
    QVERIFY(m_started.isEmpty());
    QCOMPARE(m_terminations, 0);
}

void TestUpdateDownload::targetFolderTakesNothing()
{
    // The running bundle cannot be replaced here, and a file stands where the Applications folder
    // of the fallback would be made: said before this version quits, and nothing is prepared.
    const QString applications = QDir::homePath() + QStringLiteral("/Applications");
    QDir(applications).removeRecursively();
    QFile blocker(applications);
    QVERIFY(blocker.open(QIODevice::WriteOnly) && blocker.write("not a folder") == 12);
    blocker.close();
    const QByteArray body = randomBytes(1000, 8);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));

    m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), artifact(QStringLiteral("/pkg.dmg"), body));
    QVERIFY(m_rig->alerts.waitForAlerts(1));
    QCOMPARE(m_rig->alerts.shown().first().messageText, QStringLiteral("启动安装器失败"));
    QCOMPARE(m_rig->alerts.shown().first().informativeText,
             QStringLiteral("没有写入“") + applications + QStringLiteral("”的权限，无法安装更新。"));
    QVERIFY(!window()->window()->isVisible());
    QVERIFY(!QFile::exists(AppConfig::pendingCleanupFile()));
    QVERIFY(!QFile::exists(AppConfig::applyScriptFile()));
    QVERIFY(m_started.isEmpty());
    QCOMPARE(m_terminations, 0);
}

void TestUpdateDownload::bashCannotBeStarted()
{
    m_starterSucceeds = false;
    const QByteArray body = randomBytes(1000, 7);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));

    m_rig->alerts.enqueue(AlertFirstButtonReturn);
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), artifact(QStringLiteral("/pkg.dmg"), body));
    QVERIFY(m_rig->alerts.waitForAlerts(1));
    QCOMPARE(m_rig->alerts.shown().first().messageText, QStringLiteral("启动安装器失败"));
    QCOMPARE(m_rig->alerts.shown().first().informativeText, QStringLiteral("boom"));
    QVERIFY(!window()->window()->isVisible());
    QVERIFY(QFile::exists(AppConfig::pendingCleanupFile()));
    QVERIFY(QFile::exists(AppConfig::applyScriptFile()));
    QCOMPARE(m_terminations, 0);
}

void TestUpdateDownload::secondDownloadCancelsTheFirst()
{
    const QByteArray first = randomBytes(100'000, 8);
    TestHttpServer::Route stalled = TestHttpServer::Route::ok(first);
    stalled.stallAfter = 50'000;
    m_server->setRoute(QStringLiteral("/first.dmg"), stalled);
    const QByteArray second = randomBytes(1000, 9);
    m_server->setRoute(QStringLiteral("/second.dmg"), TestHttpServer::Route::ok(second));

    m_rig->updater.startDownload(QStringLiteral("2.0.0"), artifact(QStringLiteral("/first.dmg"), first, QStringLiteral("first.dmg")));
    UpdateProgressWindowController *firstWindow = window();
    const QString halfway = formatBytes(50'000) + QStringLiteral(" / ") + formatBytes(100'000);
    QTRY_COMPARE_WITH_TIMEOUT(firstWindow->detailLabel()->text(), halfway, 15000);

    const QPointer<QWidget> firstPanel = firstWindow->window();
    m_rig->updater.startDownload(QStringLiteral("2.0.1"), artifact(QStringLiteral("/second.dmg"), second, QStringLiteral("second.dmg")));
    QVERIFY(window() != firstWindow);
    QVERIFY(!firstPanel || !firstPanel->isVisible()); // the running one's window is closed first
    QVERIFY(window()->window()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(m_started.size(), 1, 15000);

    m_server->resume(); // the first transfer is gone; nothing of it comes back
    QTest::qWait(200);
    QCOMPARE(m_started.size(), 1);
    QVERIFY(m_rig->alerts.shown().isEmpty());
    QCOMPARE(updatesFolder(), QStringList{QStringLiteral("second.dmg")});
    const std::optional<PendingCleanupRecord> record = PendingCleanupRecord::decode(readAll(AppConfig::pendingCleanupFile()));
    QVERIFY(record && record->version == u"2.0.1");
}

QTEST_MAIN(TestUpdateDownload)
#include "tst_updatedownload.moc"
