#include "FileFlags.h"
#include "update/ApplyScript.h"
#include "update/InstallPaths.h"
#include "update/PackageDigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>


namespace {

const QString abcDigest = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestPackageVerification : public QObject
{
    Q_OBJECT

private slots:
    void verifySha256_data();
    void verifySha256();
    void digestSpansManyChunks();
    void unreadablePackageIsRefused();
    void cancelledDigestIsRefused();
    void streamedDigest();

    void packageFileName_data();
    void packageFileName();

    void installTarget_data();
    void installTarget();

    void applyScriptFrame();
};

void TestPackageVerification::verifySha256_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("lower case") << abcDigest << true;
    QTest::newRow("upper case") << abcDigest.toUpper() << true;
    QTest::newRow("mixed case") << QString(abcDigest.left(32).toUpper() + abcDigest.mid(32)) << true;
    QTest::newRow("trailing line feed") << QString(abcDigest + u'\n') << true;
    QTest::newRow("surrounding spaces and tabs") << QString(u"  \t" + abcDigest + u"\r\n ") << true;
    QTest::newRow("Unicode white space around") << QString(u"\u3000\u00A0" + abcDigest + u"\u2028\u0085") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("white space only") << QStringLiteral(" \n\t") << false;
    QTest::newRow("one digit off") << QString(abcDigest.left(63) + u'e') << false;
    QTest::newRow("one digit short") << abcDigest.left(63) << false;
    QTest::newRow("one digit more") << QString(abcDigest + u'0') << false;
    QTest::newRow("space inside") << QString(abcDigest.left(32) + u' ' + abcDigest.mid(32)) << false;
    QTest::newRow("zero-width space around is not white space") << QString(u"\u200B" + abcDigest) << false;
    QTest::newRow("full-width digits") << QString(abcDigest).replace(u'0', u'\uFF10') << false;
}

void TestPackageVerification::verifySha256()
{
    QFETCH(QString, expected);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.dmg"));
    QVERIFY(writeFile(path, "abc"));
    QCOMPARE(::verifySha256(path, expected), accepted);
}

void TestPackageVerification::digestSpansManyChunks()
{
    // Larger than several read chunks and not a multiple of one; an empty file as the other end.
    QTemporaryDir dir;
    QByteArray bytes(9 * 1024 * 1024 + 3, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    const QString large = dir.filePath(QStringLiteral("large.dmg"));
    QVERIFY(writeFile(large, bytes));
    QVERIFY(::verifySha256(large, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())));

    const QString empty = dir.filePath(QStringLiteral("empty.dmg"));
    QVERIFY(writeFile(empty, {}));
    QVERIFY(::verifySha256(empty, QStringLiteral("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855")));
}

void TestPackageVerification::unreadablePackageIsRefused()
{
    QTemporaryDir dir;
    QVERIFY(!::verifySha256(dir.filePath(QStringLiteral("missing.dmg")), abcDigest));
    QVERIFY(!::verifySha256(dir.path(), abcDigest)); // a folder
}

void TestPackageVerification::cancelledDigestIsRefused()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("package.dmg"));
    QVERIFY(writeFile(path, "abc"));
    const std::atomic_bool cancelled{true};
    QVERIFY(!::verifySha256(path, abcDigest, &cancelled));
}

void TestPackageVerification::streamedDigest()
{
    // Buffers of many sizes, more than the queue holds, then part of a file: the digest of the
    // whole, in order; finish() starts the stream again from nothing.
    QByteArray bytes(48 * 1024 * 1024 + 5, Qt::Uninitialized);
    QRandomGenerator(8).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    QTemporaryDir dir;
    const QString tail = dir.filePath(QStringLiteral("tail.part"));
    QVERIFY(writeFile(tail, bytes.right(1'000'000) + "not part of it"));

    Sha256Stream stream;
    stream.add("left over from an earlier try");
    stream.reset();
    const qsizetype head = bytes.size() - 1'000'000;
    for (qsizetype at = 0, step = 1; at < head; at += step, step = step * 3 + 1)
        stream.add(bytes.mid(at, std::min(step, head - at)));
    QVERIFY(stream.addFile(tail, 1'000'000));
    QCOMPARE(stream.size(), bytes.size());
    QCOMPARE(stream.finish(), std::optional(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)));
    QCOMPARE(stream.size(), 0);
    stream.add("abc");
    QVERIFY(sha256Matches(*stream.finish(), abcDigest.toUpper() + u'\n'));

    // A file shorter than asked for is refused.
    QVERIFY(!stream.addFile(tail, 2'000'000));
}

void TestPackageVerification::packageFileName_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("stored"); // null: refused

    QTest::newRow("plain") << "QuelmariDesign-1.4.2.dmg" << "QuelmariDesign-1.4.2.dmg";
    QTest::newRow("parent folder part") << "../x.dmg" << "x.dmg";
    QTest::newRow("absolute path") << "/etc/y.dmg" << "y.dmg";
    QTest::newRow("shell characters stay") << "a $b `c` \"d\" \\e.dmg" << "a $b `c` \"d\" \\e.dmg";
    QTest::newRow("backslash is no separator") << "..\\x.dmg" << "..\\x.dmg";
    QTest::newRow("hidden name") << ".x" << ".x";
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("dot") << "." << QString();
    QTest::newRow("dot dot") << ".." << QString();
    QTest::newRow("ends in dot dot") << "a/.." << QString();
    QTest::newRow("ends in a slash") << "dir/" << QString();
    QTest::newRow("slash only") << "/" << QString();
}

void TestPackageVerification::packageFileName()
{
    QFETCH(QString, filename);
    QFETCH(QString, stored);
    const std::optional<QString> name = ::packageFileName(filename);
    QCOMPARE(name.has_value(), !stored.isNull());
    if (name)
        QCOMPARE(*name, stored);
}

void TestPackageVerification::installTarget_data()
{
    QTest::addColumn<QString>("relativeBundle"); // inside a temporary folder, or absolute when it starts with /
    QTest::addColumn<bool>("lockParent");        // the parent takes no new entry (mode, or for root the immutable flag)
    QTest::addColumn<bool>("inPlace");

    QTest::newRow("writable folder") << "Apps/Quelmari Design.app" << false << true;
    QTest::newRow("other bundle name") << "Apps/Renamed.app" << false << true;
    QTest::newRow("no .app ending") << "Apps/Quelmari Design" << false << false;
    QTest::newRow(".APP is another ending") << "Apps/Quelmari Design.APP" << false << false;
    QTest::newRow("parent missing") << "Missing/Quelmari Design.app" << false << false;
    QTest::newRow("unwritable folder") << "Apps/Quelmari Design.app" << true << false;
    // The kernel refuses writes into a process folder even to root.
    QTest::newRow("folder not even root may write") << "/proc/self/Quelmari Design.app" << false << false;
}

void TestPackageVerification::installTarget()
{
    QFETCH(QString, relativeBundle);
    QFETCH(bool, lockParent);
    QFETCH(bool, inPlace);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("Apps")));
    const QString bundle = relativeBundle.startsWith(u'/') ? relativeBundle : dir.filePath(relativeBundle);
    const QString apps = dir.filePath(QStringLiteral("Apps"));
    std::function<void()> undo = [] {};
    if (lockParent) {
        undo = refuseNewEntries(apps);
        if (!undo)
            QSKIP("neither the folder's mode nor the immutable flag can hold this folder here");
    }
    const QString fallback = QStringLiteral("/home/someone/Applications/Quelmari Design.app");
    const QString target = installTargetPath(bundle, fallback);
    undo();
    QCOMPARE(target, inPlace ? bundle : fallback);
}

void TestPackageVerification::applyScriptFrame()
{
    const QString script = applyScriptText(4242, QStringLiteral("/c/a \"b\" $x `y` \\z.dmg"), QStringLiteral("/A/$T.app"));
    QVERIFY(script.startsWith(QStringLiteral("#!/bin/bash\nset -e\nOLD_PID=\"4242\"\n"
                                             "DMG_PATH=\"/c/a \\\"b\\\" \\$x \\`y\\` \\\\z.dmg\"\n"
                                             "TARGET_APP=\"/A/\\$T.app\"\n")));
    QVERIFY(!script.endsWith(u'\n'));
    QVERIFY(!script.contains(u'«'));
    // A value that looks like a marker is inserted as it is, never expanded.
    QVERIFY(applyScriptText(1, QStringLiteral("«target»"), QStringLiteral("/T.app")).contains(QStringLiteral("DMG_PATH=\"«target»\"")));
}

QTEST_GUILESS_MAIN(TestPackageVerification)
#include "tst_packageverification.moc"
