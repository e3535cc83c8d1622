#include "FileFlags.h"
#include "cleanup/PendingCleanupRecord.h"
#include "update/ApplyScript.h"
#include "update/InstallPaths.h"
#include "update/InstallPreparation.h"
#include "update/PackageDigest.h"
#include "update/PackageFileName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString abcDigest = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

// The cache and the running bundle of one installation, in a folder of the test's own.
UpdateEnvironment environmentIn(const QString &dir)
{
    const auto at = [dir](const QString &name) { return [path = QString(dir + u'/' + name)] { return path; }; };
    UpdateEnvironment environment;
    environment.updatesDir = at(QStringLiteral("updates"));
    environment.pendingCleanupFile = at(QStringLiteral("pending_cleanup.json"));
    environment.applyScriptFile = at(QStringLiteral("apply_update.sh"));
    environment.exchangeHelperCopy = at(QStringLiteral("quelmari-exchange"));
    environment.installFailureFile = at(QStringLiteral("install_failure"));
    environment.bundlePath = dir + QStringLiteral("/Apps/Quelmari Design.app");
    environment.fallbackInstallPath = dir + QStringLiteral("/Fallback/Quelmari Design.app");
    environment.bundleExchangeHelper = dir + QStringLiteral("/bundle-exchange");
    return environment;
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
    void streamedDigestReadsBackFromTheFile();

    void packageFileName_data();
    void packageFileName();

    void installTarget_data();
    void installTarget();

    void applyScriptFrame();
    void scriptQuotingRefusesANul_data();
    void scriptQuotingRefusesANul();
    void preparationRefusesANul();
    void preparationNeverWritesThroughALink_data();
    void preparationNeverWritesThroughALink();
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

void TestPackageVerification::streamedDigestReadsBackFromTheFile()
{
    // Buffers written to a file as fast as they come, far more than the queue holds: what finds
    // no room is read back from the file, in order. A reset in the middle drops what waits, and
    // the next stream, of another file, is digested on its own.
    QByteArray bytes(40 * 1024 * 1024 + 7, Qt::Uninitialized);
    QRandomGenerator(9).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("package.part")));
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Unbuffered));

    Sha256Stream stream;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(file.resize(0) && file.seek(0));
        QVERIFY(!stream.readsBack());
        stream.readBackFrom(int(file.handle()));
        QVERIFY(stream.readsBack());
        const qsizetype end = round == 0 ? bytes.size() / 2 : bytes.size();
        for (qsizetype at = 0, step = 1; at < end; at += step, step = std::min<qsizetype>(step * 3 + 1, 300'000)) {
            const QByteArray piece = bytes.mid(at, std::min(step, end - at));
            QCOMPARE(file.write(piece), piece.size());
            stream.add(piece);
        }
        QCOMPARE(stream.size(), end);
        if (round == 0) {
            stream.reset(); // mid-way, with bytes still to read back
            QCOMPARE(stream.size(), 0);
            continue;
        }
        QCOMPARE(stream.finish(), std::optional(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)));
        QVERIFY(!stream.readsBack());
    }
    stream.add("abc");
    QVERIFY(sha256Matches(*stream.finish(), abcDigest));
}

void TestPackageVerification::packageFileName_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("stored"); // null: refused

    QTest::newRow("plain") << "QuelmariDesign-1.4.2.dmg" << "QuelmariDesign-1.4.2.dmg";
    QTest::newRow("parent folder part") << "../x.dmg" << "x.dmg";
    QTest::newRow("absolute path") << "/etc/y.dmg" << "y.dmg";
    QTest::newRow("shell characters stay") << "a $b `c` \"d\" \\e.dmg" << "a $b `c` \"d\" \\e.dmg";
    QTest::newRow("backslash is no separator") << "a\\x.dmg" << "a\\x.dmg";
    QTest::newRow("Chinese and spaces") << "更新 包 1.1.dmg" << "更新 包 1.1.dmg";
    QTest::newRow("non-breaking space stays") << QStringLiteral("a\u00A0b.dmg") << QStringLiteral("a\u00A0b.dmg");
    QTest::newRow("control character in a folder part only") << QStringLiteral("a\0\n/x.dmg") << "x.dmg";
    QTest::newRow("empty") << "" << QString();
    QTest::newRow("dot") << "." << QString();
    QTest::newRow("dot dot") << ".." << QString();
    QTest::newRow("ends in dot dot") << "a/.." << QString();
    QTest::newRow("ends in a slash") << "dir/" << QString();
    QTest::newRow("slash only") << "/" << QString();
    // A leading dot: hidden, and the partial download's own names are dot names in that folder.
    QTest::newRow("hidden name") << ".x" << QString();
    QTest::newRow("backslash after dot dot") << "..\\x.dmg" << QString();
    QTest::newRow("hidden last component") << "dir/.x.dmg" << QString();
    QTest::newRow("the partial download's name") << ".package.partial" << QString();
    QTest::newRow("the partial download's record") << ".package.partial.json" << QString();
    QTest::newRow("the partial download's record, after a folder") << "../.package.partial.json" << QString();
    // Control and format characters: bash drops a NUL, the others hide what the name is.
    QTest::newRow("NUL") << QStringLiteral("a\0b.dmg") << QString();
    QTest::newRow("NUL before a dollar after Chinese") << QStringLiteral("中\0$(id).dmg") << QString();
    QTest::newRow("tab") << QStringLiteral("a\tb.dmg") << QString();
    QTest::newRow("line feed") << QStringLiteral("a\nb.dmg") << QString();
    QTest::newRow("escape") << QStringLiteral("a\x1b[2Jb.dmg") << QString();
    QTest::newRow("unit separator") << QStringLiteral("a\x1f.dmg") << QString();
    QTest::newRow("DEL") << QStringLiteral("a\x7f.dmg") << QString();
    QTest::newRow("C1 next line") << QStringLiteral("a\u0085b.dmg") << QString();
    QTest::newRow("C1 control sequence introducer") << QStringLiteral("a\u009Bb.dmg") << QString();
    QTest::newRow("zero width space") << QStringLiteral("a\u200Bb.dmg") << QString();
    QTest::newRow("right-to-left override") << QStringLiteral("x\u202Egmd.exe") << QString();
    QTest::newRow("byte order mark") << QStringLiteral("\uFEFFx.dmg") << QString();
    QTest::newRow("soft hyphen") << QStringLiteral("a\u00ADb.dmg") << QString();
    QTest::newRow("format character outside the BMP") << QStringLiteral("a\U000E0001b.dmg") << QString();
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
    const QString script =
        applyScriptText(4242, QStringLiteral("/c/a \"b\" $x `y` \\z.dmg"), QStringLiteral("/A/$T.app")).value();
    QVERIFY(script.startsWith(QStringLiteral("#!/bin/bash\nset -e\nOLD_PID=\"4242\"\n"
                                             "DMG_PATH=\"/c/a \\\"b\\\" \\$x \\`y\\` \\\\z.dmg\"\n"
                                             "TARGET_APP=\"/A/\\$T.app\"\n")));
    QVERIFY(!script.endsWith(u'\n'));
    QVERIFY(!script.contains(u'«'));
    // A value that looks like a marker is inserted as it is, never expanded.
    QVERIFY(applyScriptText(1, QStringLiteral("«target»"), QStringLiteral("/T.app")).value().contains(QStringLiteral("DMG_PATH=\"«target»\"")));
}

void TestPackageVerification::scriptQuotingRefusesANul_data()
{
    QTest::addColumn<QString>("dmg");
    QTest::addColumn<QString>("target");
    // In GBK, bash would read the last byte of 中 and the backslash as one character once the NUL is gone.
    QTest::newRow("in the package") << QStringLiteral("/c/中\0$(id).dmg") << QStringLiteral("/A/Q.app");
    QTest::newRow("in the target") << QStringLiteral("/c/x.dmg") << QStringLiteral("/A/中\0`id`.app");
    QTest::newRow("alone") << QStringLiteral("/c/\0") << QStringLiteral("/A/Q.app");
}

void TestPackageVerification::scriptQuotingRefusesANul()
{
    QFETCH(QString, dmg);
    QFETCH(QString, target);
    QVERIFY(!bashDoubleQuoted(dmg.contains(QChar(0)) ? dmg : target));
    QVERIFY(!applyScriptText(4242, dmg, target));
}

void TestPackageVerification::preparationRefusesANul()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const UpdateEnvironment environment = environmentIn(dir.path());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Apps"))));
    QVERIFY(writeFile(environment.bundleExchangeHelper, "#!/bin/sh\n"));
    QVERIFY(QFile::setPermissions(environment.bundleExchangeHelper, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    const InstallPreparation::Result result = InstallPreparation::prepare(
        environment, environment.updatesDir() + QStringLiteral("/中\0$(id).dmg"), QStringLiteral("2.0.0"), QString(64, u'a'), 4242);
    QVERIFY(!result.succeeded());
    QVERIFY(!result.error.isEmpty()); // "启动安装器失败" says it
    // Nothing written: no script to start, and no record that announces an update.
    QVERIFY(!QFile::exists(environment.applyScriptFile()));
    QVERIFY(!QFile::exists(environment.pendingCleanupFile()));
    QVERIFY(!QFile::exists(environment.exchangeHelperCopy()));
}

void TestPackageVerification::preparationNeverWritesThroughALink_data()
{
    QTest::addColumn<QString>("name"); // where another process of this user planted a link to a file of the user's
    QTest::newRow("pending cleanup record") << "pending_cleanup.json";
    QTest::newRow("apply script") << "apply_update.sh";
    QTest::newRow("exchange helper copy") << "quelmari-exchange";
}

void TestPackageVerification::preparationNeverWritesThroughALink()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const UpdateEnvironment environment = environmentIn(dir.path());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Apps"))));
    const QByteArray helper = "#!/bin/sh\necho exchange\n";
    QVERIFY(writeFile(environment.bundleExchangeHelper, helper));
    QVERIFY(QFile::setPermissions(environment.bundleExchangeHelper, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString users = dir.filePath(QStringLiteral("Documents/thesis.txt"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Documents"))));
    QVERIFY(writeFile(users, "the user's own words\n"));
    const QString planted = dir.filePath(name);
    QVERIFY(QFile::link(users, planted));

    const QString package = environment.updatesDir() + QStringLiteral("/Quelmari-Design-2.0.0.dmg");
    QVERIFY(QDir().mkpath(environment.updatesDir()));
    QVERIFY(writeFile(package, "the verified package\n"));
    const InstallPreparation::Result result =
        InstallPreparation::prepare(environment, package, QStringLiteral("2.0.0"), QString(64, u'a'), 4242);
    QVERIFY2(result.succeeded(), qPrintable(result.error));

    QCOMPARE(readAll(users), QByteArray("the user's own words\n"));
    QVERIFY(S_ISREG(modeOf(users)));
    // Each name is the client's own regular file now, the link replaced.
    for (const QString &file : {environment.pendingCleanupFile(), environment.applyScriptFile(), environment.exchangeHelperCopy()})
        QVERIFY2(S_ISREG(modeOf(file)), qPrintable(file));
    QCOMPARE(PendingCleanupRecord::decode(readAll(environment.pendingCleanupFile())),
             (PendingCleanupRecord{package, QStringLiteral("2.0.0"), QStringLiteral("auto_update")}));
    // The script names the package's private copy, a folder made fresh for it.
    const QByteArray script = readAll(environment.applyScriptFile());
    QVERIFY(script.startsWith("#!/bin/bash\n"));
    QVERIFY(script.contains("OLD_PID=\"4242\"\n"));
    QVERIFY(script.contains(QByteArray("TARGET_APP=\"" + QFile::encodeName(environment.bundlePath) + "\"\n")));
    QCOMPARE(modeOf(environment.applyScriptFile()) & 07777, mode_t(0755));
    QCOMPARE(readAll(environment.exchangeHelperCopy()), helper);
    QCOMPARE(modeOf(environment.exchangeHelperCopy()) & 07777, mode_t(0755));
}

QTEST_GUILESS_MAIN(TestPackageVerification)
#include "tst_packageverification.moc"
