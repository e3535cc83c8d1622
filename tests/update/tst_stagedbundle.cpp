/*
 * Builds small Mach-O and ELF headers byte by byte and checks what StagedBundle concludes from
 * them for a described host. runsOn() passes the bytes and a Host straight in, so the rows can
 * cover processors and systems other than the one running the tests. check() lays out a whole
 * bundle in a temporary folder and compares the verdict on it. One more test hands the universal
 * fixture to lipo, so that the other rows do not rest on a layout that nothing but this code has
 * confirmed.
 */
#include "update/StagedBundle.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using StagedBundle::Host;

namespace {

// Mach-O processor types: the 0x01000000 bit marks the 64-bit ABI, joined with 7 for x86 and 12
// for ARM.
constexpr qint32 x86_64 = 0x01000007;
constexpr qint32 arm64 = 0x0100000c;

// Shifts instead of copying memory, so the result does not depend on the test machine's byte
// order. 0xcafebabe becomes ca fe ba be with bigEndian, and be ba fe ca without.
void put32(QByteArray &bytes, quint32 value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(char(bigEndian ? value >> (24 - 8 * i) : value >> (8 * i)));
}

// A thin 64-bit Mach-O header with no load commands, little-endian as both processors write it.
QByteArray thin(qint32 cpuType)
{
    // Eight fields of four bytes make 32 bytes, the slice size that fat() writes into its table.
    QByteArray bytes;
    put32(bytes, 0xfeedfacf, false);
    put32(bytes, quint32(cpuType), false);
    put32(bytes, cpuType == arm64 ? 0 : 3, false); // cpusubtype: ALL
    put32(bytes, 2, false);                         // MH_EXECUTE
    for (int i = 0; i < 4; ++i)
        put32(bytes, 0, false); // ncmds, sizeofcmds, flags, reserved
    return bytes;
}

// A universal file of those slices, each at a 4 KiB boundary, as lipo lays them out.
QByteArray fat(const QList<qint32> &cpuTypes)
{
    QByteArray bytes;
    // The header and the slice table are big-endian, whatever order the slices themselves use.
    put32(bytes, 0xcafebabe, true);
    put32(bytes, quint32(cpuTypes.size()), true);
    for (qsizetype i = 0; i < cpuTypes.size(); ++i) {
        // One entry of 20 bytes: processor, subtype, offset, size and alignment. The offsets come
        // to 4096, 8192 and so on, and the alignment is a power of two: 2^12 = 4096.
        put32(bytes, quint32(cpuTypes[i]), true);
        put32(bytes, cpuTypes[i] == arm64 ? 0 : 3, true);
        put32(bytes, quint32(4096 * (i + 1)), true);
        put32(bytes, 32, true);
        put32(bytes, 12, true);
    }
    for (qsizetype i = 0; i < cpuTypes.size(); ++i) {
        // Pads with zeros up to the offset the table announced. With two slices the header ends at
        // 8 + 2 * 20 = 48, so the first padding is 4048 bytes; the first slice ends at 4128, so
        // the second is 4064.
        bytes.append(QByteArray(4096 * (i + 1) - bytes.size(), '\0'));
        bytes.append(thin(cpuTypes[i]));
    }
    return bytes;
}

QByteArray elf(quint16 machine)
{
    // The literal is split because the E would otherwise be read as a further hex digit of \x7f.
    // The pieces add up to the 64 bytes of a 64-bit ELF header, with the machine number at offset
    // 18, low byte first: 62 gives 3e 00.
    QByteArray bytes("\x7f" "ELF\x02\x01\x01", 7);
    bytes.append(QByteArray(9, '\0'));
    bytes.append("\x02\x00", 2); // ET_EXEC
    bytes.append(char(machine & 0xff));
    bytes.append(char(machine >> 8));
    bytes.append(QByteArray(44, '\0'));
    return bytes;
}

Host macHost(qint32 cpu)
{
    Host host;
    host.machO = true;
    host.machOCpuType = cpu;
    return host;
}

Host linuxHost(quint16 machine)
{
    Host host;
    host.elfMachine = machine;
    return host;
}

// Sets the permissions last, so that they cannot get in the way of opening and writing.
bool writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.setPermissions(permissions);
}

} // namespace

// Lets QTest carry these types in its data columns.
Q_DECLARE_METATYPE(Host)
Q_DECLARE_METATYPE(StagedBundle::Verdict)

// The staged bundle's check before the swap, as pure functions over hand-made files.
class TestStagedBundle : public QObject
{
    Q_OBJECT

private slots:
    void runsOn_data();
    void runsOn();
    void fatFixtureIsWhatLipoReads();
    void check_data();
    void check();
};

void TestStagedBundle::runsOn_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<Host>("host");
    QTest::addColumn<bool>("runs");

    QTest::newRow("thin arm64 on arm64") << thin(arm64) << macHost(arm64) << true;
    // False although a Mac may be able to translate such a program: only a slice for the host's
    // own processor counts.
    QTest::newRow("thin x86_64 on arm64") << thin(x86_64) << macHost(arm64) << false;
    QTest::newRow("universal on arm64") << fat({x86_64, arm64}) << macHost(arm64) << true;
    QTest::newRow("universal on x86_64") << fat({x86_64, arm64}) << macHost(x86_64) << true;
    QTest::newRow("universal without the host's slice") << fat({arm64}) << macHost(x86_64) << false;
    QTest::newRow("an ELF program on macOS") << elf(62) << macHost(x86_64) << false;
    QTest::newRow("ELF of the host's machine") << elf(62) << linuxHost(62) << true;
    QTest::newRow("ELF of another machine") << elf(183) << linuxHost(62) << false;
    QTest::newRow("Mach-O on Linux") << fat({x86_64, arm64}) << linuxHost(62) << false;
    // A script names no processor in its first bytes, so there is nothing to hold against the
    // host.
    QTest::newRow("a script") << QByteArray("#!/bin/sh\nexit 0\n") << linuxHost(62) << true;
    // Java class files begin with the same four bytes as a universal file. Read as a slice count,
    // the next four would announce 0x34 = 52 slices in a file of 8 bytes.
    QTest::newRow("a Java class (FAT_MAGIC, version 52)") << QByteArray("\xca\xfe\xba\xbe\x00\x00\x00\x34", 8) << macHost(x86_64) << false;
    QTest::newRow("empty") << QByteArray() << macHost(arm64) << false;
    QTest::newRow("unknown processor") << thin(arm64) << macHost(0) << false;
}

void TestStagedBundle::runsOn()
{
    QFETCH(QByteArray, head);
    QFETCH(Host, host);
    QFETCH(bool, runs);
    QCOMPARE(StagedBundle::runsOn(head, host), runs);
}

void TestStagedBundle::fatFixtureIsWhatLipoReads()
{
    // The hand-made universal file is one that lipo reads as such (LLVM's here, Apple's on a Mac).
    QString lipo = QStandardPaths::findExecutable(QStringLiteral("llvm-lipo-14"));
    if (lipo.isEmpty())
        lipo = QStandardPaths::findExecutable(QStringLiteral("lipo"));
    // Fails instead of skipping, so that this check cannot drop out of a run unnoticed.
    if (lipo.isEmpty())
        QFAIL("missing tool: llvm-lipo-14 (package llvm-14) or lipo");
    QTemporaryDir work;
    const QString path = work.filePath(QStringLiteral("universal"));
    QVERIFY(writeFile(path, fat({x86_64, arm64}), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QProcess process;
    process.start(lipo, {QStringLiteral("-archs"), path});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.readAllStandardOutput().trimmed(), QByteArray("x86_64 arm64"));
    // The code under test must find the same slices in the same order as lipo.
    QCOMPARE(StagedBundle::machOCpuTypes(fat({x86_64, arm64})), (QList<qint32>{x86_64, arm64}));
}

void TestStagedBundle::check_data()
{
    QTest::addColumn<QString>("bundleVersion");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QByteArray>("executable"); // empty: none
    QTest::addColumn<bool>("executableBit");
    QTest::addColumn<StagedBundle::Verdict>("verdict");

    using V = StagedBundle::Verdict;
    const QByteArray host = elf(62);
    // After the first two, each row departs from a fitting bundle in one point, so the verdict
    // shows which check caught it.
    QTest::newRow("fits") << "1.1.0" << "1.1.0" << host << true << V::Fits;
    QTest::newRow("1.1 is 1.1.0") << "1.1" << "1.1.0" << host << true << V::Fits;
    QTest::newRow("another version") << "6.6.6" << "1.1.0" << host << true << V::WrongVersion;
    // With no bytes check() writes no file, so the executable bit has no effect in this row.
    QTest::newRow("no executable") << "1.1.0" << "1.1.0" << QByteArray() << true << V::NoExecutable;
    QTest::newRow("not executable") << "1.1.0" << "1.1.0" << host << false << V::NoExecutable;
    QTest::newRow("another machine") << "1.1.0" << "1.1.0" << elf(183) << true << V::WrongMachine;
}

void TestStagedBundle::check()
{
    QFETCH(QString, bundleVersion);
    QFETCH(QString, offered);
    QFETCH(QByteArray, executable);
    QFETCH(bool, executableBit);
    QFETCH(StagedBundle::Verdict, verdict);

    QTemporaryDir work;
    // A Mac bundle around an ELF program: the host is an argument, so the test needs no Mac.
    const QString contents = work.filePath(QStringLiteral("new.app/Contents"));
    QVERIFY(QDir().mkpath(contents + QStringLiteral("/MacOS")));
    // The name under CFBundleExecutable has to match the file written to Contents/MacOS below;
    // otherwise rows meant to fit would find no executable.
    const QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                             "\t<key>CFBundleExecutable</key>\n\t<string>QuelmariDesign</string>\n"
                             "\t<key>CFBundleShortVersionString</key>\n\t<string>" + bundleVersion.toUtf8() + "</string>\n</dict>\n</plist>\n";
    QVERIFY(writeFile(contents + QStringLiteral("/Info.plist"), plist, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    if (!executable.isEmpty())
        QVERIFY(writeFile(contents + QStringLiteral("/MacOS/QuelmariDesign"), executable,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | (executableBit ? QFileDevice::ExeOwner : QFileDevice::Permissions())));
    QCOMPARE(StagedBundle::check(work.filePath(QStringLiteral("new.app")), offered, linuxHost(62)), verdict);
}

QTEST_GUILESS_MAIN(TestStagedBundle)
#include "tst_stagedbundle.moc"
