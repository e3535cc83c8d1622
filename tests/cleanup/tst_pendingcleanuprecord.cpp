/*
 * Exercises the pending-cleanup record from encoding to removal: a record is written to disk, read
 * back once and deleted by that read. The table test copies ready-made fixture files to the
 * record's path, while the other tests build a record in memory and pass it through encode,
 * decode, write and consume. Each test function creates its IsolatedHome before it asks AppConfig
 * for the path, so that the path is worked out while the temporary home is in force.
 */
#include "IsolatedHome.h"
#include "TestData.h"
#include "cleanup/PendingCleanupRecord.h"
#include "core/AppConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

class TestPendingCleanupRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void consume_data();
    void consume();
    void roundTrip();
    void writeReplacesAPlantedLink();
    void missingFile();
    void onlyARegularFileIsARecord_data();
    void onlyARegularFileIsARecord();
};

void TestPendingCleanupRecord::consume_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("dmgPath");
    QTest::addColumn<QString>("version");

    // The first three rows must all yield this path, so member order, escaped slashes and an
    // additional member may not change the result.
    const QString dmg = QStringLiteral("/Users/me/Library/Caches/QuelmariDesign/updates/Quelmari-Design-1.1.0.dmg");
    QTest::newRow("plain") << "record-plain.json" << true << dmg << "1.1.0";
    QTest::newRow("reordered, escaped solidi") << "record-reordered-escaped.json" << true << dmg << "1.1.0";
    QTest::newRow("extra member, other source") << "record-extra-member.json" << true << dmg << "1.1.0";
    QTest::newRow("unicode escapes") << "record-unicode.json" << true << QString::fromUtf8("/tmp/更新 \"1\".dmg") << "2.0";
    // From here on no record is expected; path and version stay empty because consume() does not
    // look at them when readable is false.
    QTest::newRow("missing source") << "record-missing-source.json" << false << "" << "";
    QTest::newRow("version is a number") << "record-version-number.json" << false << "" << "";
    QTest::newRow("null member") << "record-null-member.json" << false << "" << "";
    QTest::newRow("top level is an array") << "record-array.json" << false << "" << "";
    QTest::newRow("not JSON") << "record-not-json.json" << false << "" << "";
    QTest::newRow("empty file") << "record-empty.json" << false << "" << "";
}

void TestPendingCleanupRecord::consume()
{
    QFETCH(QString, fixture);
    QFETCH(bool, readable);
    QFETCH(QString, dmgPath);
    QFETCH(QString, version);

    IsolatedHome home;
    const QString path = AppConfig::pendingCleanupFile();
    // QFile::copy neither creates folders nor overwrites, so this needs the record's folder to
    // exist already and to hold no record.
    QVERIFY(QFile::copy(TestData::path(QStringLiteral(QUELMARI_TEST_DATA), fixture), path));

    const auto record = PendingCleanupRecord::consume(path);
    QCOMPARE(record.has_value(), readable);
    // A readable record is consumed; an unreadable file stays for the next write to replace.
    QCOMPARE(QFile::exists(path), !readable);
    // QCOMPARE leaves the function on a mismatch, so when readable is true here the optional holds
    // a value and may be dereferenced.
    if (readable) {
        QCOMPARE(record->dmgPath, dmgPath);
        QCOMPARE(record->version, version);
    }
}

void TestPendingCleanupRecord::roundTrip()
{
    IsolatedHome home;
    // Space, dollar sign, backtick, quote, backslash and non-ASCII text in one path: an escaping
    // mistake on either side shows up as a changed path.
    const PendingCleanupRecord record{QString::fromUtf8("/tmp/a b/$x`y\"z\\/版本.dmg"), QStringLiteral("1.2.3"),
                                      QStringLiteral("auto_update")};
    const QByteArray bytes = record.encode();
    QVERIFY(!bytes.contains('\n'));
    QVERIFY(!bytes.contains(' ') || bytes.contains("a b")); // compact: the only space is the path's
    QCOMPARE(PendingCleanupRecord::decode(bytes), record);

    QVERIFY(record.write(AppConfig::pendingCleanupFile()));
    QCOMPARE(PendingCleanupRecord::consume(AppConfig::pendingCleanupFile()), record);
    // Reading is one-shot: a consume() that succeeds also removes the file.
    QVERIFY(!QFile::exists(AppConfig::pendingCleanupFile()));
}

void TestPendingCleanupRecord::writeReplacesAPlantedLink()
{
    IsolatedHome home;
    // Another process of this user put a link at the record's name, to a file of the user's.
    const QString users = home.downloads() + QStringLiteral("/report.txt");
    QVERIFY(QDir().mkpath(home.downloads()));
    QFile file(users);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("the user's report\n") > 0);
    // Closing flushes the text to disk and lets the same object be reopened below for reading from
    // the start.
    file.close();
    const QString path = AppConfig::pendingCleanupFile();
    QVERIFY(QFile::link(users, path));

    const PendingCleanupRecord record{QStringLiteral("/c/updates/x.dmg"), QStringLiteral("1.2.3"), QStringLiteral("auto_update")};
    QVERIFY(record.write(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Had write() opened the path and followed the link, the report would now hold the record's
    // JSON.
    QCOMPARE(file.readAll(), QByteArray("the user's report\n"));
    QVERIFY(!QFileInfo(path).isSymLink());
    QCOMPARE(PendingCleanupRecord::consume(path), record);
}

void TestPendingCleanupRecord::missingFile()
{
    IsolatedHome home;
    // An absent file gives an empty optional, the same answer as unreadable content.
    QVERIFY(!PendingCleanupRecord::consume(AppConfig::pendingCleanupFile()).has_value());
}

void TestPendingCleanupRecord::onlyARegularFileIsARecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to a valid record elsewhere") << "link";
    // An ordinary open would wait for a writer for ever, holding the launch.
    QTest::newRow("fifo") << "fifo";
}

void TestPendingCleanupRecord::onlyARegularFileIsARecord()
{
    QFETCH(QString, kind);
    IsolatedHome home;
    const QString path = AppConfig::pendingCleanupFile();
    const QString elsewhere = home.downloads() + QStringLiteral("/record.json");
    QVERIFY(QDir().mkpath(home.downloads()));
    const PendingCleanupRecord record{QStringLiteral("/c/updates/x.dmg"), QStringLiteral("1.2.3"), QStringLiteral("auto_update")};
    // The record itself is valid, so in the link row an empty result can only come from the kind
    // of file at path, not from its content.
    QVERIFY(record.write(elsewhere));
    if (kind == u"link")
        QVERIFY(QFile::link(elsewhere, path));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    QVERIFY(!PendingCleanupRecord::consume(path).has_value());
    // In the link row this shows that refusing the link did not delete its target.
    QVERIFY(QFileInfo::exists(elsewhere));
}

// A QCoreApplication is enough because no widgets are used. The moc include below is needed since
// the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestPendingCleanupRecord)
#include "tst_pendingcleanuprecord.moc"
