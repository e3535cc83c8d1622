#include "TestBytes.h"
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "core/AppConfig.h"
#include "core/ByteFormat.h"
#include "update/AutoUpdater.h"
#include "update/PackageDownloader.h"
#include "update/PartialDownload.h"
#include "ui/UpdateProgressWindowController.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>
#include <QTimer>

// Downloads that break and are resumed, against a server that honours ranges, ignores them,
// changes the package between two requests or answers a range with something else.
namespace {

const QString packageName = QStringLiteral("QuelmariDesign-2.0.0.dmg");
const QString downloadFailed = QStringLiteral("下载更新失败");
const QString digestRefused = QStringLiteral("安装包校验未通过");
const QString reconnecting = QStringLiteral("网络连接中断，正在重新连接…");
const QString wrongLength = QStringLiteral("服务器返回的文件大小与版本清单不符。");
const QByteArray entityTag = "\"v2-0-0\"";
const QByteArray lastModified = "Sat, 02 Jan 2027 10:00:00 GMT";

QStringList updatesFolder()
{
    return QDir(AppConfig::updatesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

const QStringList partialFiles{QStringLiteral(".package.partial"), QStringLiteral(".package.partial.json")};

// A route that serves body with an entity tag and honours ranges.
TestHttpServer::Route rangeRoute(const QByteArray &body, const QByteArray &tag = entityTag)
{
    TestHttpServer::Route route = TestHttpServer::Route::ok(body);
    route.headers.append({"ETag", tag});
    route.acceptRanges = true;
    return route;
}

// The "Range" asked for by each request, empty where there was none. Qt sends a request again
// by itself, once, when the server closed the connection before its answer could be read; such a
// repeat is counted once.
QList<QByteArray> rangesAsked(const TestHttpServer &server)
{
    QList<QByteArray> ranges;
    for (const TestHttpServer::Request &request : server.requests()) {
        const QByteArray range = request.header("Range");
        if (ranges.isEmpty() || ranges.last() != range)
            ranges.append(range);
    }
    return ranges;
}

// One user's update service; a new one in the same home is the application's next launch.
struct Launch
{
    Launch(QSettings &settings, const QUrl &manifest) : rig(settings, manifest)
    {
    }

    // Starts the download and records what the panel shows on the way.
    void download(const ReleaseArtifact &artifact)
    {
        updater.startDownload(QStringLiteral("2.0.0"), artifact);
        UpdateProgressWindowController *panel = rig.panel();
        QObject::connect(panel, &UpdateProgressWindowController::displayChanged, panel, [this, panel] {
            statuses.append(panel->statusLabel()->text());
            details.append(panel->detailLabel()->text());
            values.append(panel->progressBar()->maximum() == 0 ? -1 : panel->progressBar()->value());
        });
    }

    UpdaterRig rig; // counts the script's starts, ends nothing
    ScriptedAlertPresenter &alerts = rig.alerts;
    AutoUpdater &updater = rig.updater;
    int &scriptStarts = rig.scriptStarts;
    QStringList statuses;
    QStringList details;
    QList<int> values;
};

} // namespace

class TestResumableDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void brokenTransferIsResumed_data();
    void brokenTransferIsResumed();
    void keptBytesMeetTheServer_data();
    void keptBytesMeetTheServer();
    void resumedPackageThatDoesNotMatchStartsAgainFromNothing();
    void quitMidDownloadAndResumeAtTheNextLaunch();
    void killedMidDownloadAndResumedAtTheNextLaunch();
    void automaticResumesGiveUp_data();
    void automaticResumesGiveUp();
    void outageIsRiddenOut_data();
    void outageIsRiddenOut();
    void partialIsNeverWrittenThroughALink_data();
    void partialIsNeverWrittenThroughALink();

private:
    ReleaseArtifact artifact(const QByteArray &body) const
    {
        return ReleaseArtifact{m_server->url(QStringLiteral("/pkg.dmg")).toString(), packageName, body.size(),
                               sha256Hex(body), std::nullopt};
    }
    // What an earlier, broken transfer of artifact left behind.
    // Its record gives the package's length as length, else as the artifact's size.
    static bool keep(const QByteArray &bytes, const ReleaseArtifact &of, const QByteArray &tag = entityTag,
                     qint64 length = -1)
    {
        QFile data(PartialDownload::dataPath(AppConfig::updatesDir()));
        if (!data.open(QIODevice::WriteOnly) || data.write(bytes) != bytes.size())
            return false;
        data.close();
        return PartialDownload{of.url, of.sha256, of.size, length >= 0 ? length : of.size, tag, {}}.write(AppConfig::updatesDir());
    }
    std::unique_ptr<Launch> launch() const
    {
        return std::make_unique<Launch>(*m_settings, m_server->url(QStringLiteral("/releases/latest.json")));
    }
    static QString package() { return AppConfig::updatesDir() + u'/' + packageName; }

    std::unique_ptr<IsolatedHome> m_home;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestResumableDownload::init()
{
    m_home = std::make_unique<IsolatedHome>();
    m_settings = std::make_unique<QSettings>(m_home->settingsFile(), QSettings::IniFormat);
    m_server = std::make_unique<TestHttpServer>();
}

void TestResumableDownload::cleanup()
{
    m_server.reset();
    m_settings.reset();
    m_home.reset();
}

void TestResumableDownload::brokenTransferIsResumed_data()
{
    // Offsets where the answers are closed early. (A TCP reset may take with it bytes the client
    // has not read yet, so only a close makes the ranges asked exact; tst_networkfaults resets.)
    QTest::addColumn<QList<qint64>>("breaks");
    QTest::addColumn<QByteArray>("tag");     // the server's ETag
    QTest::addColumn<QByteArray>("ifRange"); // what each resume sends as If-Range

    QTest::newRow("at a quarter") << QList<qint64>{250'000} << entityTag << entityTag;
    QTest::newRow("three times") << QList<qint64>{100'000, 500'000, 900'000} << entityTag << entityTag;
    QTest::newRow("one byte before the end") << QList<qint64>{999'999} << entityTag << entityTag;
    QTest::newRow("after the first byte") << QList<qint64>{1} << entityTag << entityTag;
    // A weak tag may not stand in If-Range; the date does.
    QTest::newRow("weak entity tag") << QList<qint64>{250'000} << QByteArray("W/\"v2-0-0\"") << lastModified;
}

void TestResumableDownload::brokenTransferIsResumed()
{
    QFETCH(QList<qint64>, breaks);
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, ifRange);
    const QByteArray body = randomBytes(1'000'000, 21);
    TestHttpServer::Route route = rangeRoute(body, tag);
    route.headers.append({"Last-Modified", lastModified});
    route.breakAt = breaks;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), route);

    const auto app = launch();
    app->download(artifact(body));
    QTRY_COMPARE_WITH_TIMEOUT(app->scriptStarts, 1, 30000);
    QCOMPARE(readAll(package()), body);
    QCOMPARE(updatesFolder(), QStringList{packageName}); // the partial file became the package

    // Each request after a break asks for exactly the rest of what arrived, if the package is
    // still the one it began with.
    QList<QByteArray> expected{QByteArray()};
    for (const qint64 at : std::as_const(breaks))
        expected.append("bytes=" + QByteArray::number(at) + '-');
    QCOMPARE(rangesAsked(*m_server), expected);
    const QList<TestHttpServer::Request> requests = m_server->requests();
    QCOMPARE(requests.first().header("Accept-Encoding"), QByteArray("identity"));
    for (const TestHttpServer::Request &request : requests)
        QCOMPARE(request.header("If-Range"), request.header("Range").isEmpty() ? QByteArray() : ifRange);
    QVERIFY(app->statuses.contains(reconnecting));
    QVERIFY(app->statuses.endsWith(QStringLiteral("校验通过，正在准备安装并重启…")));
    QVERIFY(app->alerts.shown().isEmpty());
}

void TestResumableDownload::keptBytesMeetTheServer_data()
{
    QTest::addColumn<QString>("server"); // how it answers the range
    QTest::addColumn<QString>("kept");   // what the earlier transfer left
    QTest::addColumn<QList<QByteArray>>("ranges");
    QTest::addColumn<qint64>("bodyBytes"); // sent by the server in all; -1: not looked at
    QTest::addColumn<bool>("installs");

    const qint64 size = 400'000;
    const QByteArray rest = "bytes=100000-";
    QTest::newRow("206 with the rest") << "ranges" << "quarter" << QList<QByteArray>{rest} << size - 100'000 << true;
    QTest::newRow("Range ignored: 200") << "plain" << "quarter" << QList<QByteArray>{rest} << size << true;
    QTest::newRow("package changed: If-Range answered with 200") << "changed" << "quarter" << QList<QByteArray>{rest} << size << true;
    QTest::newRow("206 starting too early") << "start-100" << "quarter" << QList<QByteArray>{rest, {}} << 2 * size - 100'000 + 100 << true;
    QTest::newRow("206 starting too late") << "start+100" << "quarter" << QList<QByteArray>{rest, {}} << 2 * size - 100'000 - 100 << true;
    QTest::newRow("206 with a larger total") << "total+1" << "quarter" << QList<QByteArray>{rest, {}} << 2 * size - 100'000 << true;
    QTest::newRow("206 with a smaller total") << "total-1" << "quarter" << QList<QByteArray>{rest, {}} << 2 * size - 100'000 << true;
    // No Content-Length to contradict the range: only where it starts tells. Such a body ends
    // with the server's close, and with many runs at once a request was now and then sent once
    // more; the bytes are not counted, the ranges asked and the installed package tell.
    QTest::newRow("206 starting too early, no length") << "start-100 unsized" << "quarter" << QList<QByteArray>{rest, {}}
                                                       << qint64(-1) << true;
    QTest::newRow("206 starting too late, no length") << "start+100 unsized" << "quarter" << QList<QByteArray>{rest, {}}
                                                      << qint64(-1) << true;
    QTest::newRow("416 for a complete file") << "ranges" << "all" << QList<QByteArray>{"bytes=400000-"} << qint64(0) << true;
    // The manifest is wrong about the size: the server's whole package, of another length, is
    // refused before its body.
    QTest::newRow("416 for a file the record calls short") << "ranges" << "all+" << QList<QByteArray>{"bytes=400000-", {}}
                                                           << qint64(-1) << false;
    // A 206 that agrees with itself, of a package of another size than the manifest's: not
    // appended; the whole of it is then refused on its length.
    QTest::newRow("206 of a larger package") << "larger" << "quarter" << QList<QByteArray>{rest, {}} << qint64(-1) << false;
    QTest::newRow("206 of a smaller package") << "smaller" << "quarter" << QList<QByteArray>{rest, {}} << qint64(-1) << false;
    QTest::newRow("kept file longer than the size, as its record says") << "ranges" << "longer" << QList<QByteArray>{{}} << size << true;
    QTest::newRow("partial of another URL") << "ranges" << "other-url" << QList<QByteArray>{{}} << size << true;
    QTest::newRow("partial of another digest") << "ranges" << "other-digest" << QList<QByteArray>{{}} << size << true;
    QTest::newRow("partial without a record") << "ranges" << "no-record" << QList<QByteArray>{{}} << size << true;
}

void TestResumableDownload::keptBytesMeetTheServer()
{
    QFETCH(QString, server);
    QFETCH(QString, kept);
    QFETCH(QList<QByteArray>, ranges);
    QFETCH(qint64, bodyBytes);
    QFETCH(bool, installs);

    const QByteArray body = randomBytes(400'000, 22);
    const ReleaseArtifact wanted = artifact(body);
    TestHttpServer::Route route = rangeRoute(body);
    if (server == u"plain")
        route.acceptRanges = false;
    else if (server == u"changed")
        route.headers = {{"Content-Type", "application/octet-stream"}, {"ETag", "\"v2-0-0-rebuilt\""}};
    else if (server.startsWith(u"start"))
        route.rangeStartShift = server.section(u' ', 0, 0).mid(5).toLongLong();
    else if (server.startsWith(u"total"))
        route.rangeTotalShift = server.mid(5).toLongLong();
    else if (server == u"larger")
        route = rangeRoute(body + randomBytes(1000, 29));
    else if (server == u"smaller")
        route = rangeRoute(body.left(399'000));
    route.contentLength = !server.endsWith(u" unsized");
    m_server->setRoute(QStringLiteral("/pkg.dmg"), route);

    ReleaseArtifact of = wanted;
    QByteArray bytes = body.left(100'000);
    if (server == u"changed")
        bytes = randomBytes(100'000, 23); // of the package as it was
    if (kept == u"all")
        bytes = body;
    if (kept == u"all+") {
        // The record (from a manifest that is wrong about the size) expects more than the
        // server has: its 416 then does not mean that the kept file is complete.
        bytes = body;
        of.size = 500'000;
    }
    if (kept == u"other-url")
        of.url = m_server->url(QStringLiteral("/old.dmg")).toString();
    if (kept == u"other-digest")
        of.sha256 = sha256Hex(bytes);
    qint64 recordLength = -1;
    if (kept == u"longer") {
        bytes = body + randomBytes(1000, 28);
        recordLength = bytes.size();
    }
    QVERIFY(keep(bytes, of, entityTag, recordLength));
    if (kept == u"no-record")
        QVERIFY(QFile::remove(PartialDownload::recordPath(AppConfig::updatesDir())));
    ReleaseArtifact asked = wanted;
    if (kept == u"all+")
        asked.size = 500'000;

    const auto app = launch();
    if (!installs)
        app->alerts.enqueue(AlertFirstButtonReturn);
    app->download(asked);
    if (!installs) {
        QVERIFY(app->alerts.waitForAlerts(1, 30000));
        QCOMPARE(app->alerts.shown().first().messageText, downloadFailed);
        QCOMPARE(app->alerts.shown().first().informativeText, wrongLength);
        QCOMPARE(rangesAsked(*m_server), ranges);
        QCOMPARE(updatesFolder(), QStringList());
        QCOMPARE(app->scriptStarts, 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(app->scriptStarts, 1, 30000);
    QCOMPARE(readAll(package()), body);
    QCOMPARE(updatesFolder(), QStringList{packageName});
    QCOMPARE(rangesAsked(*m_server), ranges);
    if (bodyBytes >= 0)
        QCOMPARE(m_server->bodyBytesSent(), bodyBytes);
    if (ranges.first() == "bytes=100000-" && server != u"plain")
        QCOMPARE(m_server->requests().first().header("If-Range"), entityTag);
    QVERIFY(app->alerts.shown().isEmpty());
}

void TestResumableDownload::resumedPackageThatDoesNotMatchStartsAgainFromNothing()
{
    const QByteArray body = randomBytes(300'000, 24);
    m_server->setRoute(QStringLiteral("/pkg.dmg"), rangeRoute(body));
    QByteArray spoiled = body.left(150'000);
    spoiled[7] = char(spoiled[7] ^ 1); // changed on disk since it was kept
    QVERIFY(keep(spoiled, artifact(body)));

    const auto app = launch();
    app->alerts.enqueue(AlertFirstButtonReturn);
    app->download(artifact(body));
    QVERIFY(app->alerts.waitForAlerts(1, 30000));
    QCOMPARE(app->alerts.shown().first().messageText, digestRefused);
    QCOMPARE(app->alerts.shown().first().informativeText,
             QStringLiteral("SHA-256 哈希不匹配，已自动丢弃该更新包，请稍后重试。"));
    QCOMPARE(rangesAsked(*m_server), QList<QByteArray>{"bytes=150000-"});
    QCOMPARE(updatesFolder(), QStringList()); // partial file, record and package gone
    QCOMPARE(app->scriptStarts, 0);

    app->download(artifact(body));
    QTRY_COMPARE_WITH_TIMEOUT(app->scriptStarts, 1, 30000);
    QCOMPARE(rangesAsked(*m_server), (QList<QByteArray>{"bytes=150000-", {}}));
    QCOMPARE(readAll(package()), body);
}

void TestResumableDownload::quitMidDownloadAndResumeAtTheNextLaunch()
{
    const QByteArray body = randomBytes(2'000'000, 25);
    TestHttpServer::Route stalled = rangeRoute(body);
    stalled.stallAfter = 1'200'000;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), stalled);

    auto first = launch();
    first->download(artifact(body));
    const QString stalledAt = formatBytes(1'200'000) + QStringLiteral(" / ") + formatBytes(body.size());
    QTRY_COMPARE_WITH_TIMEOUT(first->rig.panel()->detailLabel()->text(), stalledAt, 30000);
    first.reset(); // the application quits in the middle of the transfer
    QCOMPARE(updatesFolder(), partialFiles);
    QCOMPARE(QFileInfo(PartialDownload::dataPath(AppConfig::updatesDir())).size(), 1'200'000);
    const std::optional<PartialDownload> record = PartialDownload::read(AppConfig::updatesDir());
    QVERIFY(record);
    QVERIFY(record->isFor(artifact(body).url, artifact(body).sha256, body.size()));
    QCOMPARE(record->etag, entityTag);

    // The next launch asks for the rest, and the panel starts where the first one stopped.
    TestHttpServer::Route paced = rangeRoute(body);
    paced.delayMs = 300;              // the panel shows the kept share before anything arrives
    paced.bytesPerSecond = 2'000'000; // and the rest takes about 0.4 s
    m_server->setRoute(QStringLiteral("/pkg.dmg"), paced);
    const auto next = launch();
    next->download(artifact(body));
    QTRY_COMPARE_WITH_TIMEOUT(next->scriptStarts, 1, 30000);
    QCOMPARE(readAll(package()), body);
    QCOMPARE(rangesAsked(*m_server), (QList<QByteArray>{{}, "bytes=1200000-"}));
    const qsizetype resumed = next->details.indexOf(QStringLiteral("已下载 ") + stalledAt);
    QVERIFY2(resumed >= 0, qPrintable(next->details.join(u'|')));
    QCOMPARE(next->values.at(resumed), 60);
    for (qsizetype i = resumed; i < next->details.size(); ++i) {
        if (next->statuses[i].startsWith(QStringLiteral("正在下载"))) {
            QVERIFY(next->details[i].startsWith(QStringLiteral("已下载 ")));
            QVERIFY(next->values[i] >= 60);
        }
    }
    QVERIFY(next->alerts.shown().isEmpty());
}

void TestResumableDownload::killedMidDownloadAndResumedAtTheNextLaunch()
{
    const QByteArray body = randomBytes(2'000'000, 27);
    TestHttpServer::Route stalled = rangeRoute(body);
    stalled.stallAfter = 700'000;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), stalled);
    const ReleaseArtifact wanted = artifact(body);

    // Another process, in this home, downloads until it is killed without a chance to tidy up.
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(QUELMARI_DOWNLOAD_UNTIL_KILLED), {wanted.url, QString::number(body.size()), wanted.sha256});
    QVERIFY(first.waitForStarted(30000));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(PartialDownload::dataPath(AppConfig::updatesDir())).size(), 700'000, 30000);
    QCOMPARE(first.state(), QProcess::Running);
    first.kill();
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(updatesFolder(), partialFiles);

    m_server->setRoute(QStringLiteral("/pkg.dmg"), rangeRoute(body));
    const auto next = launch();
    next->download(wanted);
    QTRY_COMPARE_WITH_TIMEOUT(next->scriptStarts, 1, 30000);
    QCOMPARE(readAll(package()), body);
    QCOMPARE(rangesAsked(*m_server), (QList<QByteArray>{{}, "bytes=700000-"}));
    QCOMPARE(m_server->requests().last().header("If-Range"), entityTag);
    QVERIFY(next->alerts.shown().isEmpty());
}

void TestResumableDownload::automaticResumesGiveUp_data()
{
    QTest::addColumn<QList<qint64>>("breaks"); // with ranges honoured
    QTest::addColumn<qint64>("cutAfter");      // or: ranges ignored, every answer cut there
    QTest::addColumn<int>("requests");
    QTest::addColumn<qint64>("keptBytes");

    const int bound = PackageDownloader::maxAutomaticResumes;
    QList<qint64> every10k;
    for (int i = 1; i <= 10; ++i)
        every10k.append(i * 10'000);
    QTest::newRow("progress every time") << every10k << qint64(-1) << bound + 1 << qint64((bound + 1) * 10'000);
    // A transfer that makes no progress fails at once, as it always has.
    QTest::newRow("no progress") << QList<qint64>{} << qint64(0) << 1 << qint64(0);
    QTest::newRow("progress, then none") << QList<qint64>{} << qint64(50'000) << 2 << qint64(50'000);
}

void TestResumableDownload::automaticResumesGiveUp()
{
    QFETCH(QList<qint64>, breaks);
    QFETCH(qint64, cutAfter);
    QFETCH(int, requests);
    QFETCH(qint64, keptBytes);
    const QByteArray body = randomBytes(200'000, 26);
    TestHttpServer::Route route = rangeRoute(body);
    route.breakAt = breaks;
    if (cutAfter >= 0) {
        route.acceptRanges = false;
        route.cutAfter = cutAfter;
    }
    m_server->setRoute(QStringLiteral("/pkg.dmg"), route);

    const auto app = launch();
    app->alerts.enqueue(AlertFirstButtonReturn);
    QElapsedTimer elapsed;
    elapsed.start();
    app->download(artifact(body));
    QVERIFY(app->alerts.waitForAlerts(1, 30000));
    QCOMPARE(app->alerts.shown().first().messageText, downloadFailed);
    QVERIFY(!app->alerts.shown().first().informativeText.isEmpty());
    QCOMPARE(rangesAsked(*m_server).size(), requests);
    // The pauses grow: the n-th resume waits n times the first pause.
    const int pauses = (requests - 1) * requests / 2 * PackageDownloader::resumePauseMs;
    QVERIFY2(elapsed.elapsed() >= pauses * 95 / 100, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(!app->rig.panel()->window()->isVisible());
    QCOMPARE(app->scriptStarts, 0);
    QCOMPARE(updatesFolder(), keptBytes ? partialFiles : QStringList());
    QCOMPARE(QFileInfo(PartialDownload::dataPath(AppConfig::updatesDir())).size(), keptBytes);

    // The user's next try goes on from there.
    m_server->setRoute(QStringLiteral("/pkg.dmg"), rangeRoute(body));
    app->download(artifact(body));
    QTRY_COMPARE_WITH_TIMEOUT(app->scriptStarts, 1, 30000);
    QCOMPARE(m_server->requests().last().header("Range"),
             keptBytes ? "bytes=" + QByteArray::number(keptBytes) + '-' : QByteArray());
    QCOMPARE(readAll(package()), body);
}

void TestResumableDownload::outageIsRiddenOut_data()
{
    QTest::addColumn<int>("outageMs");
    QTest::addColumn<bool>("resets");     // connections are reset during the outage rather than refused
    QTest::addColumn<int>("toleranceMs"); // -1: the application's
    QTest::addColumn<bool>("installs");

    QTest::newRow("server away for 1.2 s") << 1200 << false << -1 << true;
    QTest::newRow("server away for 5 s") << 5000 << false << -1 << true;
    QTest::newRow("connections reset for 3 s") << 3000 << true << -1 << true;
    QTest::newRow("away longer than the tolerance") << 6000 << false << 1500 << false;
}

void TestResumableDownload::outageIsRiddenOut()
{
    QFETCH(int, outageMs);
    QFETCH(bool, resets);
    QFETCH(int, toleranceMs);
    QFETCH(bool, installs);

    const QByteArray body = randomBytes(1'000'000, 29);
    TestHttpServer::Route first = rangeRoute(body);
    first.stallAfter = 400'000;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), first);
    UpdateEnvironment environment = UpdaterRig::environment(m_server->url(QStringLiteral("/releases/latest.json")));
    QVERIFY(environment.downloadOutageToleranceMs >= 30'000);
    if (toleranceMs >= 0)
        environment.downloadOutageToleranceMs = toleranceMs;
    UpdaterRig rig(*m_settings, environment);
    if (!installs)
        rig.alerts.enqueue(AlertFirstButtonReturn);
    rig.updater.startDownload(QStringLiteral("2.0.0"), artifact(body));
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(PartialDownload::dataPath(AppConfig::updatesDir())).size(), 400'000, 30000);

    // The server goes away in the middle of the body, and comes back as it was.
    TestHttpServer::Route reset;
    reset.resetAtOnce = true;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), resets ? reset : rangeRoute(body));
    m_server->goAway(resets ? 0 : outageMs);
    if (resets)
        QTimer::singleShot(outageMs, [&] { m_server->setRoute(QStringLiteral("/pkg.dmg"), rangeRoute(body)); });
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel()->statusLabel()->text(), reconnecting, 10000);

    QTRY_VERIFY_WITH_TIMEOUT(rig.scriptStarts == 1 || !rig.alerts.shown().isEmpty(), 60000);
    if (installs) {
        QCOMPARE(rig.scriptStarts, 1);
        QCOMPARE(readAll(package()), body);
        QCOMPARE(rangesAsked(*m_server).last(), QByteArray("bytes=400000-"));
        QVERIFY(rig.alerts.shown().isEmpty());
        return;
    }
    // Then it fails as a break without progress always has; what arrived is kept.
    QCOMPARE(rig.alerts.shown().first().messageText, downloadFailed);
    QCOMPARE(rig.alerts.shown().first().informativeText, QStringLiteral("服务器拒绝了连接。"));
    QCOMPARE(updatesFolder(), partialFiles);
    QCOMPARE(QFileInfo(PartialDownload::dataPath(AppConfig::updatesDir())).size(), 400'000);
    QTest::qWait(outageMs); // the server is back
    rig.updater.startDownload(QStringLiteral("2.0.0"), artifact(body));
    QTRY_COMPARE_WITH_TIMEOUT(rig.scriptStarts, 1, 30000);
    QCOMPARE(rangesAsked(*m_server).last(), QByteArray("bytes=400000-"));
    QCOMPARE(readAll(package()), body);
}

void TestResumableDownload::partialIsNeverWrittenThroughALink_data()
{
    QTest::addColumn<bool>("atData");
    QTest::addColumn<bool>("atRecord");
    QTest::addColumn<bool>("keptRecord"); // a record of this very artifact beside the link

    QTest::newRow("link at the partial file") << true << false << false;
    QTest::newRow("link at the partial file, its record there") << true << false << true;
    QTest::newRow("link at the record") << false << true << false;
    QTest::newRow("links at both") << true << true << false;
}

void TestResumableDownload::partialIsNeverWrittenThroughALink()
{
    QFETCH(bool, atData);
    QFETCH(bool, atRecord);
    QFETCH(bool, keptRecord);

    const QByteArray body = randomBytes(300'000, 30);
    TestHttpServer::Route route = rangeRoute(body);
    route.breakAt = {100'000}; // a record and a resume on the way
    m_server->setRoute(QStringLiteral("/pkg.dmg"), route);
    // Files of the user's, and links to them planted in the updates folder.
    const QString notes = m_home->path() + QStringLiteral("/notes.txt");
    const QString other = m_home->path() + QStringLiteral("/other.txt");
    const QByteArray precious = "the user's own words\n";
    for (const QString &path : {notes, other}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(precious) == precious.size());
    }
    const ReleaseArtifact wanted = artifact(body);
    const PartialDownload record{wanted.url, wanted.sha256, wanted.size, wanted.size, entityTag, {}};
    if (keptRecord)
        QVERIFY(record.write(AppConfig::updatesDir()));
    if (atData)
        QVERIFY(QFile::link(notes, PartialDownload::dataPath(AppConfig::updatesDir())));
    if (atRecord)
        QVERIFY(QFile::link(other, PartialDownload::recordPath(AppConfig::updatesDir())));

    const auto app = launch();
    app->download(artifact(body));
    QTRY_COMPARE_WITH_TIMEOUT(app->scriptStarts, 1, 30000);
    QCOMPARE(readAll(package()), body);
    QCOMPARE(updatesFolder(), QStringList{packageName}); // the links went, their targets stayed
    for (const QString &path : {notes, other}) {
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readAll(path), precious);
    }
    QVERIFY(app->alerts.shown().isEmpty());
}

QTEST_MAIN(TestResumableDownload)
#include "tst_resumabledownload.moc"
