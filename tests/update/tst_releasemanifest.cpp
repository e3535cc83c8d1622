#include "TestData.h"
#include "update/ReleaseManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

namespace {

QByteArray fixture(const QString &name)
{
    return TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("manifest/") + name);
}

ReleaseManifest bare(const std::optional<ReleaseArtifact> &macos = std::nullopt)
{
    return ReleaseManifest{QStringLiteral("2.0"), std::nullopt, QString(), {}, macos, std::nullopt};
}

ReleaseArtifact artifactOfSize(qint64 size)
{
    return ReleaseArtifact{QStringLiteral("u"), QStringLiteral("f"), size, QStringLiteral("s"), std::nullopt};
}

} // namespace

class TestReleaseManifest : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void encodeLeavesOutAbsentOptionals();
    void encodeRoundTrips();
    void readExpiry_data();
    void readExpiry();
};

void TestReleaseManifest::decode_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<std::optional<ReleaseManifest>>("expected");

    const ReleaseManifest full{
        QStringLiteral("1.4.2"),
        QStringLiteral("1.2.0"),
        QStringLiteral("2025-03-01"),
        {QStringLiteral("修复若干问题"), QStringLiteral("提升稳定性")},
        ReleaseArtifact{QStringLiteral("https://downloads.quelmari.example/QuelmariDesign-1.4.2.dmg"),
                        QStringLiteral("QuelmariDesign-1.4.2.dmg"), 123456789,
                        QStringLiteral("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"),
                        QStringLiteral("universal")},
        std::nullopt};
    const std::optional<ReleaseManifest> refused;

    QTest::newRow("every field, unknown keys at both levels ignored") << "full.json" << std::optional(full);
    QTest::newRow("required only, any release date") << "minimal.json"
        << std::optional(ReleaseManifest{QStringLiteral("2.0"), std::nullopt, QStringLiteral("yesterday-ish"), {}, std::nullopt, std::nullopt});
    QTest::newRow("null minimum and null macos are absent") << "nulls.json" << std::optional(bare());
    QTest::newRow("empty texts and null arch") << "arch-null.json"
        << std::optional(bare(ReleaseArtifact{QString(), QString(), 0, QString(), std::nullopt}));
    QTest::newRow("size 2^63-1") << "size-max.json"
        << std::optional(bare(artifactOfSize(std::numeric_limits<qint64>::max())));
    QTest::newRow("size -2^63") << "size-min.json"
        << std::optional(bare(artifactOfSize(std::numeric_limits<qint64>::min())));
    QTest::newRow("integral size in exponent form") << "size-exponent.json" << std::optional(bare(artifactOfSize(1500)));

    ReleaseManifest expiring = bare();
    expiring.expires = QStringLiteral("2027-01-29T12:00:00Z");
    QTest::newRow("expiry kept as written") << "expires.json" << std::optional(expiring);
    QTest::newRow("null expiry is absent") << "expires-null.json" << std::optional(bare());

    ReleaseArtifact withDeltas = artifactOfSize(7);
    withDeltas.deltas = {ReleaseDelta{QStringLiteral("1.9"), QStringLiteral("d19"), 3, QStringLiteral("h19")},
                         ReleaseDelta{QStringLiteral("1.8"), QStringLiteral("d18"), 5, QStringLiteral("h18")}};
    QTest::newRow("deltas in order, unknown keys in them ignored") << "deltas.json" << std::optional(bare(withDeltas));
    ReleaseArtifact survivor = artifactOfSize(7);
    survivor.deltas = {ReleaseDelta{QStringLiteral("1.9"), QStringLiteral("d19"), 3, QStringLiteral("h19")}};
    QTest::newRow("malformed deltas dropped, the rest kept") << "deltas-malformed.json" << std::optional(bare(survivor));
    QTest::newRow("deltas not an array are ignored") << "deltas-not-array.json" << std::optional(bare(artifactOfSize(7)));
    QTest::newRow("null deltas are absent") << "deltas-null.json" << std::optional(bare(artifactOfSize(7)));

    QTest::newRow("size 2^63") << "size-over.json" << refused;
    QTest::newRow("size with a fraction") << "size-fraction.json" << refused;
    QTest::newRow("size as a string of digits") << "size-string.json" << refused;
    QTest::newRow("size null") << "size-null.json" << refused;
    QTest::newRow("artifact without sha256 fails the manifest") << "artifact-no-sha.json" << refused;
    QTest::newRow("artifact without url") << "artifact-no-url.json" << refused;
    QTest::newRow("artifact without filename") << "artifact-no-filename.json" << refused;
    QTest::newRow("url null") << "url-null.json" << refused;
    QTest::newRow("filename as a number") << "filename-number.json" << refused;
    QTest::newRow("arch not a string") << "arch-number.json" << refused;
    QTest::newRow("macos not an object") << "macos-string.json" << refused;
    QTest::newRow("notes missing") << "no-notes.json" << refused;
    QTest::newRow("notes null") << "notes-null.json" << refused;
    QTest::newRow("notes with a number") << "notes-number.json" << refused;
    QTest::newRow("Version with a capital V") << "version-capital.json" << refused;
    QTest::newRow("version as a number") << "version-number.json" << refused;
    QTest::newRow("minimum as a number") << "min-number.json" << refused;
    QTest::newRow("expiry as a number") << "expires-number.json" << refused;
    QTest::newRow("releaseDate missing") << "no-release-date.json" << refused;
    QTest::newRow("top level an array") << "top-array.json" << refused;
    QTest::newRow("truncated JSON") << "truncated.json" << refused;
    QTest::newRow("an HTML page") << "html.json" << refused;
}

void TestReleaseManifest::decode()
{
    QFETCH(QString, file);
    QFETCH(std::optional<ReleaseManifest>, expected);

    const std::optional<ReleaseManifest> decoded = ReleaseManifest::decode(fixture(file));
    QCOMPARE(decoded.has_value(), expected.has_value());
    if (expected)
        QVERIFY(*decoded == *expected);
}

void TestReleaseManifest::encodeLeavesOutAbsentOptionals()
{
    const QJsonObject top = bare(artifactOfSize(7)).toJson();
    QCOMPARE(top.keys(), (QStringList{QStringLiteral("macos"), QStringLiteral("notes"), QStringLiteral("releaseDate"),
                                      QStringLiteral("version")}));
    QCOMPARE(top.value(QStringLiteral("macos")).toObject().keys(),
             (QStringList{QStringLiteral("filename"), QStringLiteral("sha256"), QStringLiteral("size"), QStringLiteral("url")}));
    QVERIFY(!bare().toJson().contains(QStringLiteral("macos")));

    ReleaseArtifact withDelta = artifactOfSize(7);
    withDelta.deltas = {ReleaseDelta{QStringLiteral("1.9"), QStringLiteral("d"), 3, QStringLiteral("h")}};
    const QJsonValue deltas = bare(withDelta).toJson().value(QStringLiteral("macos")).toObject().value(QStringLiteral("deltas"));
    QVERIFY(deltas.isArray());
    QCOMPARE(deltas.toArray().first().toObject().keys(),
             (QStringList{QStringLiteral("from"), QStringLiteral("sha256"), QStringLiteral("size"), QStringLiteral("url")}));
}

void TestReleaseManifest::encodeRoundTrips()
{
    // Both 64-bit extremes survive; a double on the way would lose them.
    for (const char *name : {"full.json", "size-max.json", "size-min.json", "deltas.json"}) {
        const std::optional<ReleaseManifest> original = ReleaseManifest::decode(fixture(QString::fromLatin1(name)));
        QVERIFY(original);
        const std::optional<ReleaseManifest> again = ReleaseManifest::decode(original->encode());
        QVERIFY2(again && *again == *original, name);
    }
}

void TestReleaseManifest::readExpiry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: refused

    const QDateTime noon(QDate(2027, 1, 29), QTime(12, 0), Qt::UTC);
    QTest::newRow("UTC") << "2027-01-29T12:00:00Z" << noon;
    QTest::newRow("fractions of a second") << "2027-01-29T12:00:00.250Z" << noon.addMSecs(250);
    QTest::newRow("nanoseconds, read to the millisecond") << "2027-01-29T12:00:00.123456789Z" << noon.addMSecs(123);
    QTest::newRow("an offset instead of Z") << "2027-01-29T12:00:00+00:00" << QDateTime();
    QTest::newRow("local time") << "2027-01-29T12:00:00" << QDateTime();
    QTest::newRow("a date only") << "2027-01-29" << QDateTime();
    QTest::newRow("a day that does not exist") << "2027-02-30T12:00:00Z" << QDateTime();
    QTest::newRow("lower-case z") << "2027-01-29T12:00:00z" << QDateTime();
    QTest::newRow("spaces around") << " 2027-01-29T12:00:00Z" << QDateTime();
    QTest::newRow("empty") << "" << QDateTime();
}

void TestReleaseManifest::readExpiry()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const std::optional<QDateTime> read = ReleaseManifest::readExpiry(text);
    QCOMPARE(read.has_value(), expected.isValid());
    if (read) {
        QCOMPARE(*read, expected);
        // What the release tool writes reads back as the same second.
        QCOMPARE(ReleaseManifest::readExpiry(ReleaseManifest::writeExpiry(*read)), read->addMSecs(-read->time().msec()));
    }
}

QTEST_GUILESS_MAIN(TestReleaseManifest)
#include "tst_releasemanifest.moc"
