// Signed manifests: the signature functions themselves, and the update check of a build that
// fixes a publisher key, against a real server that serves latest.json and latest.json.sig.
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "UpdaterRig.h"
#include "update/ManifestFetch.h"
#include "update/ManifestSignature.h"
#include "update/SignedUpdateCheck.h"

#include <QNetworkAccessManager>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString manifestPath = QStringLiteral("/releases/latest.json");
const QString signaturePath = QStringLiteral("/releases/latest.json.sig");
const QString signatureAlertText = QStringLiteral("版本清单的签名校验未通过，请稍后重试。");
const QString expiredAlertText = QStringLiteral("版本清单已过期，请检查系统时间或稍后重试。");

QByteArray fixture(const QString &name)
{
    return TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("check/") + name);
}

// One bit of one byte, so the text stays what it was in every other respect.
QByteArray flipped(QByteArray bytes, qsizetype index)
{
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}

// The newer manifest's version 1.1.0 becomes 1.1.1: still valid, still newer, not what was signed.
QByteArray withFlippedVersion(const QByteArray &manifest)
{
    return flipped(manifest, manifest.indexOf("1.1.0") + 4);
}

QByteArray withFlippedSignatureByte(const QByteArray &signatureFile)
{
    const QByteArray raw = QByteArray::fromBase64(signatureFile.trimmed());
    return flipped(raw, 10).toBase64() + '\n';
}

// The manifest with "expires" set to that text, as the release tool adds it.
QByteArray withExpiry(const QByteArray &manifest, const QString &expires)
{
    QByteArray object = manifest.trimmed();
    object.chop(1);
    return object + ", \"expires\": \"" + expires.toUtf8() + "\"}";
}

QString daysFromNow(int days)
{
    return ReleaseManifest::writeExpiry(QDateTime::currentDateTimeUtc().addDays(days));
}

// A build carries the current key and, while the publisher moves to it, the next.
struct Keys
{
    ManifestSignature::KeyPair publisher = *ManifestSignature::generateKeyPair();
    ManifestSignature::KeyPair next = *ManifestSignature::generateKeyPair();
    ManifestSignature::KeyPair other = *ManifestSignature::generateKeyPair();
    QList<QByteArray> build() const { return {publisher.publicKeyText, next.publicKeyText}; }
};

// What the server has beside the manifest.
struct Served
{
    QByteArray manifest;
    std::optional<QByteArray> signature; // absent: a 404
    int signatureStatus = 200;
};

} // namespace

Q_DECLARE_METATYPE(Served)

class TestManifestSignature : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void verify_data();
    void verify();
    void keysAndSignatureForm();

    void expiry_data();
    void expiry();
    void signedCheck_data();
    void signedCheck();
    void signatureIsFetchedLikeTheManifest();
    void withoutAKeyNoSignatureIsAskedFor();

private:
    bool runCheck(AutoUpdater &updater, bool interactive)
    {
        QSignalSpy finished(&updater, &AutoUpdater::checkFinished);
        updater.checkForUpdates(interactive, nullptr);
        return finished.wait(15000);
    }
    void serve(const Served &served);

    Keys m_keys;
    IsolatedHome m_home;
    QSettings m_settings{m_home.settingsFile(), QSettings::IniFormat};
    ScriptedAlertPresenter m_alerts;
    TestHttpServer m_server;
};

void TestManifestSignature::init()
{
    m_alerts.reset();
    m_settings.clear();
}

void TestManifestSignature::serve(const Served &served)
{
    m_server.setRoute(manifestPath, TestHttpServer::Route::ok(served.manifest, "application/json"));
    if (served.signature) {
        TestHttpServer::Route signature = TestHttpServer::Route::ok(*served.signature, "text/plain");
        signature.status = served.signatureStatus;
        m_server.setRoute(signaturePath, signature);
    } else {
        m_server.setRoute(signaturePath, TestHttpServer::Route::page(404));
    }
}

void TestManifestSignature::verify_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::addColumn<QByteArray>("publicKey");
    QTest::addColumn<bool>("valid");

    const QByteArray newer = fixture(QStringLiteral("newer.json"));
    const QByteArray older = fixture(QStringLiteral("equal.json"));
    const QByteArray key = m_keys.publisher.publicKeyText;
    const QByteArray signature = *ManifestSignature::sign(newer, m_keys.publisher.privateKeyPem);
    const QByteArray bare = signature.trimmed();

    QTest::newRow("valid") << newer << signature << key << true;
    QTest::newRow("valid, no line feed, CRLF or spaces around") << newer << (" " + bare + "\r\n") << key << true;
    QTest::newRow("another key") << newer << signature << m_keys.other.publicKeyText << false;
    QTest::newRow("signed by another key") << newer << *ManifestSignature::sign(newer, m_keys.other.privateKeyPem)
                                           << key << false;
    QTest::newRow("one byte of the manifest flipped") << withFlippedVersion(newer) << signature << key << false;
    QTest::newRow("one byte of the signature flipped") << newer << withFlippedSignatureByte(signature) << key << false;
    QTest::newRow("a line feed added to the manifest") << (newer + '\n') << signature << key << false;
    QTest::newRow("signature of an older manifest")
        << newer << *ManifestSignature::sign(older, m_keys.publisher.privateKeyPem) << key << false;
    QTest::newRow("empty signature file") << newer << QByteArray() << key << false;
    QTest::newRow("signature cut short") << newer << bare.left(84) << key << false;
    QTest::newRow("not base64") << newer << QByteArray(88, '!') << key << false;
    QTest::newRow("signature twice") << newer << (bare + bare) << key << false;
    QTest::newRow("raw signature bytes") << newer << QByteArray::fromBase64(bare) << key << false;
    QTest::newRow("malformed key") << newer << signature << key.left(40) << false;
    QTest::newRow("empty key") << newer << signature << QByteArray() << false;
}

void TestManifestSignature::verify()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QByteArray, signatureFile);
    QFETCH(QByteArray, publicKey);
    QFETCH(bool, valid);
    QCOMPARE(ManifestSignature::verify(manifest, signatureFile, publicKey), valid);
}

void TestManifestSignature::keysAndSignatureForm()
{
    // The public key as the build takes it: base64 of 32 bytes, 44 characters.
    QCOMPARE(m_keys.publisher.publicKeyText.size(), 44);
    QCOMPARE(ManifestSignature::decodePublicKey(m_keys.publisher.publicKeyText)->size(), 32);
    QCOMPARE(ManifestSignature::publicKeyOf(m_keys.publisher.privateKeyPem), m_keys.publisher.publicKeyText);
    QVERIFY(m_keys.publisher.privateKeyPem.startsWith("-----BEGIN PRIVATE KEY-----\n"));
    QVERIFY(m_keys.publisher.publicKeyText != m_keys.other.publicKeyText);

    // The file: base64 of the 64 signature bytes and one line feed; Ed25519 is deterministic.
    const QByteArray manifest = fixture(QStringLiteral("newer.json"));
    const QByteArray signature = *ManifestSignature::sign(manifest, m_keys.publisher.privateKeyPem);
    QCOMPARE(signature.size(), 89);
    QVERIFY(signature.endsWith("==\n"));
    QCOMPARE(QByteArray::fromBase64(signature).size(), 64);
    QCOMPARE(*ManifestSignature::sign(manifest, m_keys.publisher.privateKeyPem), signature);

    // A key that is not Ed25519, or no key at all, signs nothing.
    QVERIFY(!ManifestSignature::sign(manifest, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"));
    QVERIFY(!ManifestSignature::publicKeyOf(m_keys.publisher.publicKeyText));
}

void TestManifestSignature::expiry_data()
{
    QTest::addColumn<QString>("expires"); // empty: no "expires" key
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<int>("outcome");

    const int offer = int(UpdateCheckDecision::Outcome::Offer);
    const int expired = int(UpdateCheckDecision::Outcome::ExpiredManifest);
    const int nothing = int(UpdateCheckDecision::Outcome::Nothing);
    // now is 2027-01-01T00:00:00Z.
    QTest::newRow("a second ahead") << "2027-01-01T00:00:01Z" << true << true << offer;
    QTest::newRow("a year ahead") << "2028-01-01T00:00:00Z" << true << true << offer;
    QTest::newRow("exactly now") << "2027-01-01T00:00:00Z" << true << true << expired;
    QTest::newRow("a second ago") << "2026-12-31T23:59:59Z" << true << true << expired;
    QTest::newRow("no expiry") << "" << true << true << expired;
    QTest::newRow("not a time") << "next month" << true << true << expired;
    QTest::newRow("a local time") << "2028-01-01T00:00:00" << true << true << expired;
    QTest::newRow("silent, a second ago") << "2026-12-31T23:59:59Z" << true << false << nothing;
    QTest::newRow("silent, no expiry") << "" << true << false << nothing;
    QTest::newRow("unsigned build, a year ago") << "2026-01-01T00:00:00Z" << false << true << offer;
    QTest::newRow("unsigned build, no expiry") << "" << false << false << offer;
}

void TestManifestSignature::expiry()
{
    QFETCH(QString, expires);
    QFETCH(bool, signedBuild);
    QFETCH(bool, interactive);
    QFETCH(int, outcome);

    const QByteArray newer = fixture(QStringLiteral("newer.json"));
    UpdateCheckResponse manifest{std::nullopt, 200, expires.isEmpty() ? newer : withExpiry(newer, expires)};
    const UpdateCheckResponse signature{std::nullopt, 200, *ManifestSignature::sign(manifest.body, m_keys.publisher.privateKeyPem)};
    const QDateTime now(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
    const UpdateCheckDecision decision = decideSignedUpdateCheck(
        manifest, signedBuild ? std::optional(signature) : std::nullopt,
        signedBuild ? m_keys.build() : QList<QByteArray>(), QStringLiteral("1.0.0"), std::nullopt, interactive, now);
    QCOMPARE(int(decision.outcome), outcome);
}

void TestManifestSignature::signedCheck_data()
{
    QTest::addColumn<Served>("served");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QString>("message"); // empty: nothing is shown
    QTest::addColumn<QString>("informative");

    // A signed build wants an expiry ahead; what the release tool writes.
    const QByteArray newer = withExpiry(fixture(QStringLiteral("newer.json")), daysFromNow(30));
    const QByteArray older = withExpiry(fixture(QStringLiteral("equal.json")), daysFromNow(30));
    const QByteArray signature = *ManifestSignature::sign(newer, m_keys.publisher.privateKeyPem);
    const auto signedOnly = [this](const QByteArray &manifest) {
        return Served{manifest, *ManifestSignature::sign(manifest, m_keys.publisher.privateKeyPem)};
    };
    const QByteArray unexpiring = fixture(QStringLiteral("newer.json"));
    const QString offer = QStringLiteral("发现新版本 Quelmari Design v1.1.0");
    const QString failed = QStringLiteral("检查更新失败");
    const QString invalidText = QStringLiteral("暂未获取到有效的版本清单，请稍后重试。");

    for (const bool interactive : {true, false}) {
        const char *mode = interactive ? "interactive" : "silent";
        const auto row = [mode](const char *name) -> QTestData & { return QTest::addRow("%s: %s", mode, name); };
        const QString refused = interactive ? failed : QString();

        row("valid signature") << Served{newer, signature} << interactive << offer << QString();
        row("signed with the next key") << Served{newer, *ManifestSignature::sign(newer, m_keys.next.privateKeyPem)}
                                        << interactive << offer << QString();
        // An old manifest served again after its time, or one that never said how long it holds.
        row("expired yesterday") << signedOnly(withExpiry(unexpiring, daysFromNow(-1))) << interactive << refused
                                 << expiredAlertText;
        row("no expiry") << signedOnly(unexpiring) << interactive << refused << expiredAlertText;
        row("expiry that is no time") << signedOnly(withExpiry(unexpiring, QStringLiteral("30 days"))) << interactive
                                      << refused << expiredAlertText;
        row("signed with another key") << Served{newer, *ManifestSignature::sign(newer, m_keys.other.privateKeyPem)}
                                       << interactive << refused << signatureAlertText;
        row("one byte of the manifest flipped") << Served{withFlippedVersion(newer), signature} << interactive
                                                << refused << signatureAlertText;
        row("one byte of the signature flipped") << Served{newer, withFlippedSignatureByte(signature)} << interactive
                                                 << refused << signatureAlertText;
        row("no signature file") << Served{newer, std::nullopt} << interactive << refused << signatureAlertText;
        row("signature file answered with 500") << Served{newer, signature, 500} << interactive << refused
                                                << signatureAlertText;
        row("older manifest's signature beside a newer manifest")
            << Served{newer, *ManifestSignature::sign(older, m_keys.publisher.privateKeyPem)} << interactive << refused
            << signatureAlertText;
        // A manifest that is no manifest keeps its own alert, signed or not.
        const QByteArray page = "<html>维护中</html>";
        row("signed page that is no manifest") << Served{page, *ManifestSignature::sign(page, m_keys.publisher.privateKeyPem)}
                                               << interactive << refused << invalidText;
    }
}

void TestManifestSignature::signedCheck()
{
    QFETCH(Served, served);
    QFETCH(bool, interactive);
    QFETCH(QString, message);
    QFETCH(QString, informative);

    serve(served);
    if (!message.isEmpty())
        m_alerts.enqueue(AlertSecondButtonReturn); // "下次再说" where there is such a button
    UpdaterRig rig(m_settings, m_server.url(manifestPath), &m_alerts);
    AutoUpdater &updater = rig.updater;
    updater.setUpdatePublicKeys(m_keys.build());
    QVERIFY(runCheck(updater, interactive));
    QVERIFY(!updater.isChecking());

    QCOMPARE(m_alerts.shown().size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(m_alerts.shown().first().messageText, message);
        if (!informative.isEmpty())
            QCOMPARE(m_alerts.shown().first().informativeText, informative);
    }
    QVERIFY(!rig.panel());
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);
}

void TestManifestSignature::signatureIsFetchedLikeTheManifest()
{
    const QByteArray newer = withExpiry(fixture(QStringLiteral("newer.json")), daysFromNow(30));
    serve({newer, *ManifestSignature::sign(newer, m_keys.publisher.privateKeyPem)});
    TestHttpServer::Route cacheable = TestHttpServer::Route::ok(*ManifestSignature::sign(newer, m_keys.publisher.privateKeyPem));
    cacheable.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "public, max-age=3600"));
    m_server.setRoute(signaturePath, cacheable);
    const qsizetype before = m_server.requestCount();

    UpdaterRig rig(m_settings, m_server.url(manifestPath), &m_alerts);
    AutoUpdater &updater = rig.updater;
    updater.setUpdatePublicKey(m_keys.publisher.publicKeyText);
    m_alerts.enqueue(AlertSecondButtonReturn);
    m_alerts.enqueue(AlertSecondButtonReturn);
    QVERIFY(runCheck(updater, true));
    QVERIFY(runCheck(updater, true)); // a second check asks again: nothing is cached
    QCOMPARE(m_alerts.shown().size(), 2);

    const QList<TestHttpServer::Request> requests = m_server.requests().mid(before);
    QCOMPARE(requests.size(), 4);
    QStringList paths;
    for (const TestHttpServer::Request &request : requests) {
        paths.append(QString::fromUtf8(request.path));
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.header("User-Agent"), QByteArray("QuelmariDesign/1.0.0 (macOS)"));
        QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(request.header("Pragma"), QByteArray("no-cache"));
        QCOMPARE(std::count_if(request.headers.cbegin(), request.headers.cend(),
                               [](const auto &header) { return header.first.toLower() == "cache-control"; }), 1);
        QCOMPARE(std::count_if(request.headers.cbegin(), request.headers.cend(),
                               [](const auto &header) { return header.first.toLower() == "pragma"; }), 1);
    }
    QCOMPARE(m_alerts.shown().first().messageText, QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    paths.sort();
    QCOMPARE(paths, (QStringList{manifestPath, manifestPath, signaturePath, signaturePath}));
    QCOMPARE(ManifestFetch::signatureUrl(QUrl(QStringLiteral("https://h.example/releases/latest.json"))),
             QUrl(QStringLiteral("https://h.example/releases/latest.json.sig")));
}

void TestManifestSignature::withoutAKeyNoSignatureIsAskedFor()
{
    // An unsigned manifest, a signature that would not verify: a build without a key reads neither.
    serve({fixture(QStringLiteral("newer.json")), QByteArray("garbage")});
    const qsizetype before = m_server.requestCount();
    UpdaterRig rig(m_settings, m_server.url(manifestPath), &m_alerts);
    AutoUpdater &updater = rig.updater;
    QVERIFY(AppConfig::updatePublicKey().isEmpty());
    m_alerts.enqueue(AlertSecondButtonReturn);
    QVERIFY(runCheck(updater, false));
    QCOMPARE(m_alerts.shown().size(), 1);
    QCOMPARE(m_alerts.shown().first().messageText, QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QCOMPARE(m_server.requestCount() - before, 1);
    QCOMPARE(m_server.requests().last().path, manifestPath.toUtf8());
}

QTEST_MAIN(TestManifestSignature)
#include "tst_manifestsignature.moc"
