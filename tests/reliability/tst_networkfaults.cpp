#include "SelfSignedTlsServer.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "update/ManifestFetch.h"
#include "update/UpdateCheckDecision.h"
#include "ui/UpdateProgressWindowController.h"
#include "ui/UpdateTexts.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace RigData;

namespace {

const QString manifestPath = QStringLiteral("/releases/latest.json");
const QString connectionFailed = QStringLiteral("无法连接更新服务器：");
const QString invalidManifest = QStringLiteral("暂未获取到有效的版本清单，请稍后重试。");
const QString checkFailed = QStringLiteral("检查更新失败");
const QString offer = QStringLiteral("发现新版本 Quelmari Design v1.1.0");
const QString downloadFailed = QStringLiteral("下载更新失败");

enum class Fault {
    AsItIs,             // the body as it stands, the close ends it
    ResetMidBody,       // a TCP reset after half the body
    ShortBody,          // Content-Length announces more than is sent before the close
    RedirectLoop,       // the URL redirects to itself
    RedirectToFile,     // a redirect to a file: URL of this machine
    BodyLongerThanSize, // no length announced; three times the manifest's size arrives
};

// The route that plays a fault for body, served at path.
TestHttpServer::Route faultRoute(Fault fault, const QByteArray &body, const QUrl &self, const QString &localFile)
{
    TestHttpServer::Route route = TestHttpServer::Route::ok(body);
    switch (fault) {
    case Fault::ResetMidBody:
        route.resetAfter = body.size() / 2;
        break;
    case Fault::ShortBody:
        route.cutAfter = body.size() / 2;
        break;
    case Fault::RedirectLoop:
        route = TestHttpServer::Route::page(302);
        route.headers.append({"Location", self.toEncoded()});
        break;
    case Fault::RedirectToFile:
        route = TestHttpServer::Route::page(302);
        route.headers.append({"Location", QUrl::fromLocalFile(localFile).toEncoded()});
        break;
    case Fault::AsItIs:
    case Fault::BodyLongerThanSize:
        route.contentLength = false;
        break;
    }
    return route;
}

// A silent and an interactive check of the same URL, run together; each with its own alerts.
struct TwoChecks
{
    explicit TwoChecks(const QUrl &url) : interactive(url), silent(url) {}

    bool run()
    {
        QSignalSpy interactiveDone(&interactive.updater, &AutoUpdater::checkFinished);
        QSignalSpy silentDone(&silent.updater, &AutoUpdater::checkFinished);
        interactive.updater.checkForUpdates(true, nullptr);
        silent.updater.checkForUpdates(false, nullptr);
        QDeadlineTimer deadline(30000);
        while ((interactiveDone.size() < 1 || silentDone.size() < 1) && !deadline.hasExpired())
            QTest::qWait(10);
        return interactiveDone.size() == 1 && silentDone.size() == 1 && !interactive.updater.isChecking()
            && !silent.updater.isChecking();
    }

    UpdaterRig interactive;
    UpdaterRig silent;
};

} // namespace

Q_DECLARE_METATYPE(Fault)

// Servers that fail in the middle, loop, lie about lengths, speak TLS with a certificate nobody
// signed, or send what is not a UTF-8 manifest. Every one ends in the message its step names and
// leaves nothing in the cache.
class TestNetworkFaults : public QObject
{
    Q_OBJECT

private slots:
    void manifestFault_data();
    void manifestFault();
    void packageFault_data();
    void packageFault();
    void selfSignedCertificate();
    void notesUpToTheCap_data();
    void notesUpToTheCap();

private:
    TestHttpServer m_server;
};

void TestNetworkFaults::manifestFault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("file"); // fixture served as the manifest
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative"); // a transport failure's text only starts so
    QTest::addColumn<bool>("silentOffers");

    const QString newer = QStringLiteral("newer.json");
    QTest::newRow("reset in the middle of the body") << Fault::ResetMidBody << newer << checkFailed << connectionFailed << false;
    QTest::newRow("Content-Length longer than the body") << Fault::ShortBody << newer << checkFailed << connectionFailed << false;
    QTest::newRow("redirect loop") << Fault::RedirectLoop << newer << checkFailed << connectionFailed << false;
    // The file is a valid manifest: following the redirect would offer an update.
    QTest::newRow("redirect to a local file") << Fault::RedirectToFile << newer << checkFailed << connectionFailed << false;
    QTest::newRow("GB 18030 text") << Fault::AsItIs << QStringLiteral("notes-gb18030.json") << checkFailed
                                   << invalidManifest << false;
    QTest::newRow("UTF-16 with a byte-order mark") << Fault::AsItIs << QStringLiteral("newer-utf16le-bom.json")
                                                   << checkFailed << invalidManifest << false;
    // A UTF-8 byte-order mark is allowed before the JSON text; the manifest is read.
    QTest::newRow("UTF-8 with a byte-order mark") << Fault::AsItIs << QStringLiteral("newer-utf8-bom.json")
                                                  << offer << QString() << true;
}

void TestNetworkFaults::manifestFault()
{
    QFETCH(Fault, fault);
    QFETCH(QString, file);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(bool, silentOffers);

    const QUrl url = m_server.url(manifestPath);
    m_server.setRoute(manifestPath, faultRoute(fault, fixture(file), url, TestData::path(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("newer.json"))));
    TwoChecks checks(url);
    checks.interactive.alerts.enqueue(AlertSecondButtonReturn);
    if (silentOffers)
        checks.silent.alerts.enqueue(AlertSecondButtonReturn);
    QVERIFY(checks.run());

    const ScriptedAlertPresenter &alerts = checks.interactive.alerts;
    QCOMPARE(alerts.shown().size(), 1);
    QCOMPARE(alerts.shown().first().messageText, message);
    if (message == offer) {
        QCOMPARE(alerts.shown().first().informativeText,
                 UpdateTexts::offerText(QStringLiteral("1.0.0"), *ReleaseManifest::decode(fixture(QStringLiteral("newer.json")))));
    } else if (informative == connectionFailed) {
        QVERIFY2(alerts.shown().first().informativeText.startsWith(connectionFailed)
                     && alerts.shown().first().informativeText.size() > connectionFailed.size(),
                 qPrintable(alerts.shown().first().informativeText));
        qInfo() << "described as" << alerts.shown().first().informativeText;
    } else {
        QCOMPARE(alerts.shown().first().informativeText, informative);
    }
    QCOMPARE(checks.silent.alerts.shown().size(), silentOffers ? 1 : 0);
    QVERIFY_NO_UNEXPECTED_ALERTS(checks.interactive.alerts);
    QVERIFY_NO_UNEXPECTED_ALERTS(checks.silent.alerts);
    // A check writes nothing: no cache entry, no choice.
    QVERIFY(!checks.interactive.panel());
    QCOMPARE(UpdaterRig::cacheEntries(), QStringList());
    QVERIFY(checks.interactive.settings.allKeys().isEmpty());
}

void TestNetworkFaults::packageFault_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("keepsPartial"); // what arrived stays for the next attempt

    QTest::newRow("reset in the middle of the body") << Fault::ResetMidBody << downloadFailed << true;
    QTest::newRow("Content-Length longer than the body") << Fault::ShortBody << downloadFailed << true;
    QTest::newRow("redirect loop") << Fault::RedirectLoop << downloadFailed << false;
    // The local file has the very digest the manifest asks for.
    QTest::newRow("redirect to a local file") << Fault::RedirectToFile << downloadFailed << false;
    // Cut at the size and refused as a transfer: the bytes beyond are never written.
    QTest::newRow("body longer than the manifest's size") << Fault::BodyLongerThanSize << downloadFailed << false;
}

void TestNetworkFaults::packageFault()
{
    QFETCH(Fault, fault);
    QFETCH(QString, message);
    QFETCH(bool, keepsPartial);

    UpdaterRig rig;
    QTemporaryDir elsewhere;
    const QByteArray body = randomBytes(300'000, 11);
    const QString localFile = elsewhere.filePath(QStringLiteral("package.dmg"));
    QFile local(localFile);
    QVERIFY(local.open(QIODevice::WriteOnly) && local.write(body) == body.size());
    local.close();

    const QUrl url = m_server.url(QStringLiteral("/pkg.dmg"));
    const QByteArray served = fault == Fault::BodyLongerThanSize ? body + body + body : body;
    m_server.setRoute(QStringLiteral("/pkg.dmg"), faultRoute(fault, served, url, localFile));

    rig.alerts.enqueue(AlertFirstButtonReturn);
    rig.updater.startDownload(QStringLiteral("1.1.0"),
                              ReleaseArtifact{url.toString(), QStringLiteral("QuelmariDesign-1.1.0.dmg"), body.size(),
                                              sha256Hex(body), std::nullopt});
    QVERIFY(rig.alerts.waitForAlerts(1, 30000));
    const AlertRequest &shown = rig.alerts.shown().first();
    QCOMPARE(shown.messageText, message);
    QVERIFY(!shown.informativeText.isEmpty());
    qInfo() << "described as" << shown.informativeText;
    QCOMPARE(shown.buttons, QStringList{QStringLiteral("好的")});
    QVERIFY(!rig.panel()->window()->isVisible());

    // Nothing kept but the bytes of a broken transfer (never under the package's name): no
    // refused package, no record, no script; nothing started.
    // (A reset can take with it every byte the client had not read yet: then nothing is kept.)
    QStringList kept{QStringLiteral("updates")};
    if (keepsPartial && (fault != Fault::ResetMidBody || UpdaterRig::cacheEntries().size() > 1))
        kept << QStringLiteral("updates/.package.partial") << QStringLiteral("updates/.package.partial.json");
    QCOMPARE(UpdaterRig::cacheEntries(), kept);
    QCOMPARE(rig.scriptStarts, 0);
    QCOMPARE(rig.terminations, 0);
    QVERIFY(local.exists());
    QVERIFY_NO_UNEXPECTED_ALERTS(rig.alerts);
}

void TestNetworkFaults::selfSignedCertificate()
{
    SelfSignedTlsServer server;
    QString why;
    if (!server.start(&why))
        QFAIL(qPrintable(why));
    server.setBody(fixture(QStringLiteral("newer.json")));

    // The manifest, in both modes, and a package: refused during the handshake.
    TwoChecks checks(server.url(manifestPath));
    checks.interactive.alerts.enqueue(AlertFirstButtonReturn);
    QVERIFY(checks.run());
    QCOMPARE(checks.interactive.alerts.shown().size(), 1);
    QCOMPARE(checks.interactive.alerts.shown().first().messageText, checkFailed);
    QVERIFY(checks.interactive.alerts.shown().first().informativeText.startsWith(connectionFailed));
    qInfo() << "described as" << checks.interactive.alerts.shown().first().informativeText;
    QVERIFY(checks.silent.alerts.shown().isEmpty());

    UpdaterRig rig;
    const QByteArray body = randomBytes(1000, 12);
    rig.alerts.enqueue(AlertFirstButtonReturn);
    rig.updater.startDownload(QStringLiteral("1.1.0"),
                              ReleaseArtifact{server.url(QStringLiteral("/pkg.dmg")).toString(),
                                              QStringLiteral("QuelmariDesign-1.1.0.dmg"), body.size(), sha256Hex(body),
                                              std::nullopt});
    QVERIFY(rig.alerts.waitForAlerts(1, 30000));
    QCOMPARE(rig.alerts.shown().first().messageText, downloadFailed);
    QCOMPARE(UpdaterRig::cacheEntries(), QStringList{QStringLiteral("updates")});
    QCOMPARE(rig.scriptStarts, 0);

    QVERIFY(server.handshakesStarted() >= 3);
    QCOMPARE(server.requestsRead(), 0); // not a byte of a request went over the untrusted link

    // The same server once its certificate is trusted: it was only the trust that was missing.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(server.certificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    const auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(before); });
    UpdaterRig trusted(server.url(manifestPath));
    trusted.alerts.enqueue(AlertSecondButtonReturn);
    QSignalSpy done(&trusted.updater, &AutoUpdater::checkFinished);
    trusted.updater.checkForUpdates(true, nullptr);
    QVERIFY(done.wait(30000));
    QCOMPARE(trusted.alerts.shown().size(), 1);
    QCOMPARE(trusted.alerts.shown().first().messageText, offer);
    QCOMPARE(server.requestsRead(), 1);
}

void TestNetworkFaults::notesUpToTheCap_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QString>("message"); // empty: nothing is shown

    // Just under the manifest's cap every note is offered; 50 MB of them are refused.
    const qint64 underCap = ManifestFetch::manifestCapBytes - 1024;
    const QString failed = QStringLiteral("检查更新失败");
    QTest::newRow("silent, just under the cap") << underCap << false << offer;
    QTest::newRow("silent, 50 MB") << qint64(50'000'000) << false << QString();
    QTest::newRow("interactive, 50 MB") << qint64(50'000'000) << true << failed;
}

void TestNetworkFaults::notesUpToTheCap()
{
    QFETCH(qint64, size);
    QFETCH(bool, interactive);
    QFETCH(QString, message);

    // Written by the test: notes up to the size, each a line of Chinese text with its number.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("latest.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray end = R"(], "macos": {"url": "http://127.0.0.1:1/a.dmg", "filename": "a.dmg", "size": 1, "sha256": "00"}})";
    file.write(R"({"version": "1.1.0", "releaseDate": "2025-03-01", "notes": [)");
    const QByteArray line = QStringLiteral("修复了画布在缩放时偶尔错位的问题，第").toUtf8();
    qint64 notes = 0;
    while (file.size() + 2 * line.size() + end.size() < size) {
        file.write((notes ? ",\"" : "\"") + line + QByteArray::number(notes) + "条\"");
        ++notes;
    }
    file.write(end);
    file.close();
    m_server.setRoute(manifestPath, TestHttpServer::Route::file(path));

    UpdaterRig rig(m_server.url(manifestPath));
    if (!message.isEmpty())
        rig.alerts.enqueue(AlertSecondButtonReturn);
    QSignalSpy done(&rig.updater, &AutoUpdater::checkFinished);
    rig.updater.checkForUpdates(interactive, nullptr);
    QVERIFY(done.wait(120000));

    QCOMPARE(rig.alerts.shown().size(), message.isEmpty() ? 0 : 1);
    if (message == offer) {
        // The offer, with every note on a line of its own, in order.
        const AlertRequest &shown = rig.alerts.shown().first();
        QCOMPARE(shown.messageText, offer);
        QCOMPARE(shown.informativeText.count(QStringLiteral("\n• ")), notes);
        QVERIFY(shown.informativeText.endsWith(QStringLiteral("第") + QString::number(notes - 1) + QStringLiteral("条")));
    } else if (!message.isEmpty()) {
        QCOMPARE(rig.alerts.shown().first().messageText, message);
        QCOMPARE(rig.alerts.shown().first().informativeText, QStringLiteral("暂未获取到有效的版本清单，请稍后重试。"));
    }
    QCOMPARE(UpdaterRig::cacheEntries(), QStringList());
    QVERIFY_NO_UNEXPECTED_ALERTS(rig.alerts);
}

QTEST_MAIN(TestNetworkFaults)
#include "tst_networkfaults.moc"
