// Endless data and slow retrieval on the check: the manifest and its signature are capped (as
// announced, as received, after decompression), and the whole fetch has a deadline beside the
// idle time-out. Against a real server on 127.0.0.1, for both kinds of build.
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "ui/UpdateTexts.h"
#include "update/ManifestFetch.h"
#include "update/ManifestSignature.h"
#include "update/ReleaseManifest.h"

#include <QDateTime>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <zlib.h>

using Route = TestHttpServer::Route;

namespace {

const QString manifestPath = QStringLiteral("/releases/latest.json");
const QString signaturePath = QStringLiteral("/releases/latest.json.sig");
constexpr qint64 cap = ManifestFetch::manifestCapBytes;
constexpr std::chrono::milliseconds shortDeadline{2000};

QByteArray fixture(const QString &name)
{
    return TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("check/") + name);
}

// The newer manifest with an expiry a month ahead, as a signed build wants it.
QByteArray expiringManifest()
{
    QByteArray manifest = fixture(QStringLiteral("newer.json")).trimmed();
    manifest.chop(1);
    return manifest + ", \"expires\": \""
        + ReleaseManifest::writeExpiry(QDateTime::currentDateTimeUtc().addDays(30)).toLatin1() + "\"}";
}

// JSON allows any amount of white space after the document: still a valid manifest, just long.
QByteArray paddedTo(const QByteArray &manifest, qint64 size)
{
    return manifest + QByteArray(size - manifest.size(), ' ');
}

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

Route json(const QByteArray &body)
{
    return Route::ok(body, "application/json");
}

Route gzipped(const QByteArray &decoded)
{
    Route route = json(gzip(decoded));
    route.headers.append(std::pair<QByteArray, QByteArray>("Content-Encoding", "gzip"));
    return route;
}

Route endless(const QByteArray &piece, qint64 announced)
{
    Route route = json(piece);
    route.endless = true;
    route.contentLength = announced >= 0;
    route.announcedLength = announced;
    return route;
}

// The whole body announced as more than the cap, then silence: refused on the head alone.
Route announcedPastCap(const QByteArray &body, qint64 limit)
{
    Route route = json(body);
    route.announcedLength = limit + 1;
    route.stallAfter = body.size();
    return route;
}

// A start at once, then one byte every 250 ms: never idle for 10 s, done only after a minute.
Route trickled(const QByteArray &body)
{
    Route route = json(body.left(8));
    for (qsizetype i = 8; i < body.size(); ++i)
        route.pieces.append(body.mid(i, 1));
    route.pauseMs = 250;
    route.contentLength = false;
    return route;
}

struct Served
{
    Route manifest;
    std::optional<Route> signature; // a signed build asks for it
};

Served unsignedBuild(const Route &manifest)
{
    return Served{manifest, std::nullopt};
}

} // namespace

Q_DECLARE_METATYPE(Served)

class TestManifestLimits : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void limits_data();
    void limits();

private:
    ManifestSignature::KeyPair m_keys = *ManifestSignature::generateKeyPair();
    IsolatedHome m_home;
    QSettings m_settings{m_home.settingsFile(), QSettings::IniFormat};
    ScriptedAlertPresenter m_alerts;
    TestHttpServer m_server;
};

void TestManifestLimits::init()
{
    m_alerts.reset();
    m_settings.clear();
}

void TestManifestLimits::limits_data()
{
    QTest::addColumn<Served>("served");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QString>("message"); // empty: nothing is shown
    QTest::addColumn<QString>("informative");

    const QByteArray newer = fixture(QStringLiteral("newer.json"));
    const QByteArray expiring = expiringManifest();
    const Route signature = Route::ok(*ManifestSignature::sign(expiring, m_keys.privateKeyPem));
    const QByteArray atCap = paddedTo(newer, cap);
    const QString offer = QStringLiteral("发现新版本 Quelmari Design v1.1.0");
    const QString failed = QStringLiteral("检查更新失败");
    const QString invalid = QStringLiteral("暂未获取到有效的版本清单，请稍后重试。");
    const QString timedOut = QStringLiteral("无法连接更新服务器：请求超时。");

    for (const bool interactive : {true, false}) {
        const char *mode = interactive ? "interactive" : "silent";
        const auto row = [mode](const char *name) -> QTestData & { return QTest::addRow("%s: %s", mode, name); };
        const QString refused = interactive ? failed : QString();

        row("manifest at the cap") << unsignedBuild(json(atCap)) << interactive << offer
                                   << UpdateTexts::offerText(QStringLiteral("1.0.0"), *ReleaseManifest::decode(newer));
        row("manifest endless, announced as a terabyte") << unsignedBuild(endless(newer, qint64(1) << 40)) << interactive
                                                         << refused << invalid;
        row("manifest endless, no length") << unsignedBuild(endless(newer, -1)) << interactive << refused << invalid;
        row("valid manifest announced one byte past the cap") << unsignedBuild(announcedPastCap(newer, cap)) << interactive
                                                              << refused << invalid;
        row("valid manifest one byte past the cap") << unsignedBuild(json(paddedTo(newer, cap + 1))) << interactive
                                                    << refused << invalid;
        row("gzip: a small body that decodes to a valid manifest twice the cap")
            << unsignedBuild(gzipped(paddedTo(newer, 2 * cap))) << interactive << refused << invalid;
        row("gzip: a small body that decodes to 64 MiB") << unsignedBuild(gzipped(QByteArray(64 * 1024 * 1024, '\0')))
                                                         << interactive << refused << invalid;
        row("manifest trickled past the deadline") << unsignedBuild(trickled(newer)) << interactive << refused << timedOut;

        row("signed: manifest and signature in time") << Served{json(expiring), signature} << interactive << offer
                                                      << UpdateTexts::offerText(QStringLiteral("1.0.0"),
                                                                                *ReleaseManifest::decode(expiring));
        row("signed: manifest endless") << Served{endless(expiring, -1), signature} << interactive << refused << invalid;
        row("signed: signature endless, no length") << Served{json(expiring), endless("A", -1)} << interactive
                                                    << refused << invalid;
        row("signed: signature announced past its cap")
            << Served{json(expiring), announcedPastCap(signature.body, ManifestFetch::signatureCapBytes)}
            << interactive << refused << invalid;
        row("signed: signature trickled past the deadline") << Served{json(expiring), trickled(signature.body)}
                                                            << interactive << refused << timedOut;
    }
}

void TestManifestLimits::limits()
{
    QFETCH(Served, served);
    QFETCH(bool, interactive);
    QFETCH(QString, message);
    QFETCH(QString, informative);

    m_server.setRoute(manifestPath, served.manifest);
    if (served.signature)
        m_server.setRoute(signaturePath, *served.signature);
    if (!message.isEmpty())
        m_alerts.enqueue(AlertSecondButtonReturn); // "下次再说" where there is such a button

    UpdaterRig rig(m_settings, m_server.url(manifestPath), &m_alerts);
    if (served.signature)
        rig.updater.setUpdatePublicKey(m_keys.publicKeyText);
    rig.updater.setCheckDeadline(shortDeadline);
    QSignalSpy finished(&rig.updater, &AutoUpdater::checkFinished);
    rig.updater.checkForUpdates(interactive, nullptr);
    // Well before the 10 s idle time-out could end a transfer that was let go on.
    QVERIFY(finished.wait(8000));
    QVERIFY(!rig.updater.isChecking());

    QCOMPARE(m_alerts.shown().size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        QCOMPARE(m_alerts.shown().first().messageText, message);
        QCOMPARE(m_alerts.shown().first().informativeText, informative);
    }
    QVERIFY(!rig.panel());
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);
}

QTEST_MAIN(TestManifestLimits)
#include "tst_manifestlimits.moc"
