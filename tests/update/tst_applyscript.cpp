#include "ApplyScriptRun.h"
#include "BundleFixture.h"
#include "update/ApplyScript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace BundleFixture;

namespace {

enum class Image { WithApp, WithoutApp, NotAnImage };
// What a process of the same user does to the verified package before the script attaches it.
// The package then lies as the updater leaves it: in a folder of its own beside the script,
// a hard link of the one in updates/.
enum class Tamper { NotInCache, None, UpdatesReplaced, PrivateReplaced, PrivateLinked };
// What the staged copy of the new bundle is like.
enum class Staged { Fits, NoExecutable, NotExecutable, OtherVersion, ShortVersion, OtherMachine };
// The free space df reports on the target's file system: the file system's own, 10 KiB, or the
// new bundle's size and 1 MiB (room for the bundle, not for its margin of a tenth and 50 MiB).
enum class Room { Own, TenKiB, BundleOnly };
// What codesign says of the running bundle: unsigned (the stand-in), a team's designated
// requirement that the new bundle satisfies, or one that it does not.
enum class Signer { None, Team, OtherTeam };

// Short, so that a hang costs the test two seconds; the application gives 120.
constexpr int startLimitSeconds = 2;

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
}

bool writeText(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return !executable || QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

} // namespace

Q_DECLARE_METATYPE(Image)
Q_DECLARE_METATYPE(Tamper)
Q_DECLARE_METATYPE(Room)
Q_DECLARE_METATYPE(Staged)
Q_DECLARE_METATYPE(Signer)
Q_DECLARE_METATYPE(BundleFixture::Start)

// The apply script run for real by bash, with the Linux stand-ins first on its PATH.
class TestApplyScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void apply_data();
    void apply();
    void targetThatCannotBeMadeStartsTheRunningBundle();
    void busyImageIsDetachedInTheEnd_data();
    void busyImageIsDetachedInTheEnd();
    void exchangeHelperAnswers_data();
    void exchangeHelperAnswers();
};

void TestApplyScript::initTestCase()
{
    for (const char *tool : {"bash", "bsdtar", "xorriso", "setsid"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("missing tool: ") + QString::fromLatin1(tool)));
    }
}

void TestApplyScript::apply_data()
{
    QTest::addColumn<Image>("image");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("shellCharacters"); // $ ` " \ spaces and a line feed in both paths
    QTest::addColumn<bool>("copyFails");
    QTest::addColumn<Room>("room");
    QTest::addColumn<bool>("noExchange");      // the file system cannot exchange two folders
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<Staged>("staged");
    QTest::addColumn<Signer>("signer");
    QTest::addColumn<Start>("newStart");       // what the new version does once started
    QTest::addColumn<QString>("startedLabel");
    QTest::addColumn<QString>("failedStep");   // first word of the failure record; empty: none

    QTest::newRow("replaces the bundle and starts it") << Image::WithApp << true << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "new" << "";
    QTest::newRow("installs where there was none") << Image::WithApp << false << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "new" << "";
    QTest::newRow("shell characters reach bash literally") << Image::WithApp << true << true << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "new" << "";
    QTest::newRow("two renames where there is no exchange") << Image::WithApp << true << false << false << Room::Own << true << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "new" << "";
    QTest::newRow("attach fails") << Image::NotAnImage << true << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "old" << "attach";
    QTest::newRow("copy fails") << Image::WithApp << true << false << true << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "old" << "copy";
    QTest::newRow("image without an application") << Image::WithoutApp << true << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "old" << "noapp";
    QTest::newRow("not enough free space") << Image::WithApp << true << false << false << Room::TenKiB << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "old" << "space";
    QTest::newRow("room for the bundle, not for its margin") << Image::WithApp << true << false << false << Room::BundleOnly << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Confirms << "old" << "space";

    // Exactly what was verified is installed, and only a bundle that fits this machine and offer.
    const auto row = [](const char *name, Tamper tamper, Staged staged, Signer signer, const char *label, const char *step) {
        QTest::newRow(name) << Image::WithApp << true << false << false << Room::Own << false << tamper << staged << signer << Start::Confirms << label << step;
    };
    row("from its own folder in the cache", Tamper::None, Staged::Fits, Signer::None, "new", "");
    row("the updates folder's name replaced: the verified bytes stay", Tamper::UpdatesReplaced, Staged::Fits, Signer::None, "new", "");
    row("the private copy replaced", Tamper::PrivateReplaced, Staged::Fits, Signer::None, "old", "verify");
    row("the private copy a link to the verified bytes", Tamper::PrivateLinked, Staged::Fits, Signer::None, "old", "verify");
    row("no executable", Tamper::None, Staged::NoExecutable, Signer::None, "old", "executable");
    row("executable not executable", Tamper::None, Staged::NotExecutable, Signer::None, "old", "executable");
    row("another version", Tamper::None, Staged::OtherVersion, Signer::None, "old", "version");
    row("1.1 offered as 1.1.0", Tamper::None, Staged::ShortVersion, Signer::None, "new", "");
    row("an executable for another machine", Tamper::None, Staged::OtherMachine, Signer::None, "old", "machine");
    row("the running bundle's team signed it", Tamper::None, Staged::Fits, Signer::Team, "new", "");
    row("another team signed it", Tamper::None, Staged::Fits, Signer::OtherTeam, "old", "signature");
    // The new version does not show that it started: the one it replaced comes back.
    QTest::newRow("new version exits at once") << Image::WithApp << true << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::ExitsAtOnce << "old" << "nostart";
    QTest::newRow("new version hangs") << Image::WithApp << true << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Hangs << "old" << "nostart";
    QTest::newRow("new version hangs and ignores TERM") << Image::WithApp << true << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::HangsIgnoringTerm << "old" << "nostart";
    QTest::newRow("new version exits at once, two renames back") << Image::WithApp << true << false << false << Room::Own << true << Tamper::NotInCache << Staged::Fits << Signer::None << Start::ExitsAtOnce << "old" << "nostart";
    QTest::newRow("new version hangs, shell characters") << Image::WithApp << true << true << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::Hangs << "old" << "nostart";
    // Nothing to go back to: the new version stays whatever it does.
    QTest::newRow("new version exits at once where there was none") << Image::WithApp << false << false << false << Room::Own << false << Tamper::NotInCache << Staged::Fits << Signer::None << Start::ExitsAtOnce << "new" << "";
}

void TestApplyScript::apply()
{
    QFETCH(Image, image);
    QFETCH(bool, targetExists);
    QFETCH(bool, shellCharacters);
    QFETCH(bool, copyFails);
    QFETCH(Room, room);
    QFETCH(bool, noExchange);
    QFETCH(Tamper, tamper);
    QFETCH(Staged, staged);
    QFETCH(Signer, signer);
    QFETCH(Start, newStart);
    QFETCH(QString, startedLabel);
    QFETCH(QString, failedStep);
    const bool succeeds = failedStep.isEmpty();
    const bool rolledBack = failedStep == u"nostart";

    QTemporaryDir work;
    QVERIFY(work.isValid());
    ApplyScriptRun run(work.path());
    const QString base = shellCharacters ? work.filePath(QStringLiteral("dir $HOME `echo x` \"q\" \\b\nline")) : work.path();
    run.package = base + (shellCharacters ? QStringLiteral("/Quelmari $(id) `x` \"q\" \\z.dmg") : QStringLiteral("/pkg.dmg"));
    const QString targetParent = base + (shellCharacters ? QStringLiteral("/Apps \" $ ` \\") : QStringLiteral("/Applications"));
    run.target = targetParent + QStringLiteral("/Quelmari Design.app");
    run.wrappers = work.filePath(QStringLiteral("wrappers"));
    const QString &dmg = run.package;
    const QString &target = run.target;
    const QString &wrappers = run.wrappers;
    const QString &state = run.state;
    const QString &marker = run.marker;
    const QString logs = work.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(base) && QDir().mkpath(logs));
    // The updater's layout: updates/<name>, and the same file in a folder of its own beside the script.
    const QString updatesPackage = work.filePath(QStringLiteral("updates/pkg.dmg"));
    const QString packageFolder = work.filePath(QStringLiteral("package-Ab3xY9"));
    if (tamper != Tamper::NotInCache) {
        QVERIFY(QDir().mkpath(packageFolder) && QDir().mkpath(work.filePath(QStringLiteral("updates"))));
        run.package = packageFolder + QStringLiteral("/pkg.dmg");
    }
    QVERIFY(run.makeFolders());
    if (targetExists)
        QVERIFY(run.install());

    switch (image) {
    case Image::WithApp: {
        QVERIFY(run.addNewBundle(QStringLiteral("Quelmari Design.app"), newStart));
        const QString contents = run.image + QStringLiteral("/Quelmari Design.app/Contents");
        const QString executable = contents + QStringLiteral("/MacOS/QuelmariDesign");
        const auto setVersion = [&](const char *version) {
            QFile plist(contents + QStringLiteral("/Info.plist"));
            QVERIFY(plist.open(QIODevice::ReadOnly));
            QByteArray text = plist.readAll().replace(fixtureVersion, version);
            plist.close();
            QVERIFY(writeText(plist.fileName(), text));
        };
        if (staged == Staged::NoExecutable)
            QVERIFY(QFile::remove(executable));
        if (staged == Staged::NotExecutable)
            QVERIFY(QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        if (staged == Staged::OtherVersion)
            setVersion("6.6.6");
        if (staged == Staged::ShortVersion)
            setVersion("1.1");
        if (staged == Staged::OtherMachine) {
            // This system's own ELF program, marked for a machine it is not (EM_S390, 22).
            QFile program(QStringLiteral("/bin/true"));
            QVERIFY(program.open(QIODevice::ReadOnly));
            QByteArray elf = program.readAll();
            QVERIFY(elf.startsWith("\x7f" "ELF") && elf[5] == 1);
            elf[18] = 22;
            elf[19] = 0;
            QVERIFY(QFile::remove(executable));
            QVERIFY(writeText(executable, elf, true));
        }
        QVERIFY(QFile::link(QStringLiteral("/Applications"), run.image + QStringLiteral("/Applications")));
        QVERIFY(run.makePackage());
        break;
    }
    case Image::WithoutApp:
        QVERIFY(writeText(run.image + QStringLiteral("/README.txt"), "nothing to install\n"));
        QVERIFY(run.makePackage());
        break;
    case Image::NotAnImage:
        QVERIFY(writeText(dmg, "<html><body>Not Found</body></html>\n"));
        break;
    }

    if (tamper != Tamper::NotInCache)
        QVERIFY(::link(QFile::encodeName(run.package).constData(), QFile::encodeName(updatesPackage).constData()) == 0);
    const QString verifiedSha256 = run.packageSha256();

    // Every macOS tool the script calls notes its arguments, then the stand-in does the work.
    for (const char *tool : {"hdiutil", "xattr", "open", "codesign"})
        QVERIFY(writeLoggingWrapper(wrappers, QString::fromLatin1(tool), QStringLiteral("QUELMARI_TEST_REAL_") + QString::fromLatin1(tool)));
    // A copy out of a quarantined image is quarantined too, as on macOS; a failing one stands for a full disk.
    QVERIFY(writeText(wrappers + QStringLiteral("/ditto"),
                      copyFails ? "#!/bin/bash\nmkdir -p \"$2/Contents\" && echo partial >\"$2/Contents/partial\"\nexit 1\n"
                                : "#!/bin/bash\n\"$QUELMARI_TEST_STANDINS/ditto\" \"$@\" || exit\n"
                                  "setfattr -n user.com.apple.quarantine -v 0081 \"$2\" 2>/dev/null\nexit 0\n",
                      true));
    qint64 freeKb = -1;
    if (room == Room::TenKiB)
        freeKb = 10;
    if (room == Room::BundleOnly) {
        QProcess du;
        du.start(QStringLiteral("du"), {QStringLiteral("-sk"), run.image + QStringLiteral("/Quelmari Design.app")});
        QVERIFY(du.waitForFinished() && du.exitCode() == 0);
        freeKb = du.readAllStandardOutput().split('\t').value(0).toLongLong() + 1024;
        QVERIFY(freeKb > 1024);
    }
    if (freeKb >= 0)
        QVERIFY(writeText(wrappers + QStringLiteral("/df"),
                          "#!/bin/bash\necho 'Filesystem     1024-blocks    Used Available Capacity Mounted on'\n"
                          "echo '/dev/standin      10000000  999990 " + QByteArray::number(freeKb) + "     100% /'\n",
                          true));
    // The helper beside the script, as the application leaves it; a stub that reports an
    // unsupported exchange stands for HFS+ or a Linux file system without one.
    const QString exchangeStub = work.filePath(QStringLiteral("no-exchange"));
    QVERIFY(writeText(exchangeStub, "#!/bin/bash\necho 'quelmari-exchange: Invalid argument' >&2\nexit 2\n", true));
    QVERIFY(writeLoggingWrapper(work.path(), QStringLiteral("quelmari-exchange"), QStringLiteral("QUELMARI_TEST_REAL_EXCHANGE")));

    // A signed running bundle: its designated requirement names its team; the other team's
    // bundle fails the check against it.
    const QString requirement = QStringLiteral("identifier \"example.quelmari.design\" and anchor apple generic and certificate leaf[subject.OU] = T3AM1D");
    const QString signedStub = work.filePath(QStringLiteral("signed-codesign"));
    QVERIFY(writeText(signedStub,
                      "#!/bin/bash\nif [ \"$1\" = -d ]; then echo 'Executable=x' >&2; echo 'designated => " + requirement.toUtf8() + "'; exit 0; fi\n"
                      + (signer == Signer::OtherTeam ? QByteArray("for a; do [ \"$a\" != -R ] || { echo 'does not satisfy' >&2; exit 3; }; done\n") : QByteArray())
                      + "exec \"$QUELMARI_TEST_STANDINS/codesign\" \"$@\"\n",
                      true));

    QProcessEnvironment environment = run.environment();
    environment.insert(QStringLiteral("QUELMARI_TEST_LOGS"), logs);
    const QString lived = work.filePath(QStringLiteral("lived"));
    environment.insert(QStringLiteral("QUELMARI_TEST_LIVED"), lived);
    for (const char *tool : {"hdiutil", "xattr", "open", "codesign"})
        environment.insert(QStringLiteral("QUELMARI_TEST_REAL_") + QString::fromLatin1(tool), standInDir() + u'/' + QString::fromLatin1(tool));
    if (signer != Signer::None)
        environment.insert(QStringLiteral("QUELMARI_TEST_REAL_codesign"), signedStub);
    environment.insert(QStringLiteral("QUELMARI_CODESIGN_LOG"), logs + QStringLiteral("/codesign-standin"));
    environment.insert(QStringLiteral("QUELMARI_TEST_REAL_EXCHANGE"), noExchange ? exchangeStub : exchangeHelper());

    // The old application: lives a little, notes when it leaves.
    const QString oldExit = work.filePath(QStringLiteral("old-exit"));
    QProcess old;
    old.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("sleep 0.5; date +%s%N >\"$0\""), oldExit});
    QVERIFY(old.waitForStarted());

    const QString offered = staged == Staged::ShortVersion ? QStringLiteral("1.1.0") : QString::fromLatin1(fixtureVersion);
    // With no bundle at the target, the one running lies elsewhere (it could not be replaced).
    const QString running = targetExists ? target : work.filePath(QStringLiteral("Running/Quelmari Design.app"));
    if (!targetExists)
        QVERIFY(makeBundle(work.filePath(QStringLiteral("Running")), QStringLiteral("Quelmari Design.app"), QStringLiteral("running")));
    QVERIFY(run.writeScript(applyScriptText(old.processId(), dmg, target, verifiedSha256, offered, running, startLimitSeconds).value()));
    // After the verification, before the script: the package changes under its names.
    const auto replace = [&](const QString &path) {
        QVERIFY(writeText(path + QStringLiteral(".new"), "other bytes than were verified\n"));
        QVERIFY(::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(), QFile::encodeName(path).constData()) == 0);
    };
    if (tamper == Tamper::UpdatesReplaced)
        replace(updatesPackage);
    if (tamper == Tamper::PrivateReplaced)
        replace(dmg);
    if (tamper == Tamper::PrivateLinked) {
        QVERIFY(QFile::rename(dmg, work.filePath(QStringLiteral("elsewhere.dmg"))));
        QVERIFY(QFile::link(work.filePath(QStringLiteral("elsewhere.dmg")), dmg));
    }
    // The record the updater left beside the script; a failure record of an earlier try, planted
    // as a link to another file of this user; the mark of the version that started last time.
    const QString record = work.filePath(QStringLiteral("pending_cleanup.json"));
    const QString failure = work.filePath(QStringLiteral("install_failure"));
    const QString elsewhere = work.filePath(QStringLiteral("elsewhere"));
    QVERIFY(writeText(record, "{}"));
    QVERIFY(writeText(elsewhere, "attach \n"));
    QVERIFY(QFile::link(elsewhere, failure));
    QVERIFY(writeText(run.confirmation(), "1.0.0\n"));
    QProcess bash;
    run.start(bash, environment);
    QVERIFY(old.waitForFinished(10000));
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitStatus(), QProcess::NormalExit);
    QVERIFY2((bash.exitCode() == 0) == (succeeds || rolledBack), bash.readAll().constData());

    // Whatever is at the target is started, once, after the old process has gone; after a new
    // version that did not start, the old one once more, after the new one has gone.
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(marker).size(), rolledBack ? 2 : 1, 10000);
    const QStringList started = markerLines(marker).first().split(u' ');
    QCOMPARE(started.value(0), rolledBack ? QStringLiteral("new") : startedLabel);
    QFile oldExitFile(oldExit);
    QVERIFY(oldExitFile.open(QIODevice::ReadOnly));
    QVERIFY(started.value(1).toLongLong() > oldExitFile.readAll().trimmed().toLongLong());
    if (rolledBack) {
        QCOMPARE(markerLines(marker).last().section(u' ', 0, 0), startedLabel);
        QVERIFY2(!alive(started.value(2).toLongLong()), "the new version is still running");
    }
    // The version that started lives on once the script has gone.
    const bool lives = startedLabel == u"old" || newStart == Start::Confirms;
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(lived), lives ? QStringList{startedLabel} : QStringList(), 10000);

    QCOMPARE(bundleLabel(target), startedLabel);
    QVERIFY(QFileInfo(target + QStringLiteral("/Contents/MacOS/QuelmariDesign")).isExecutable());
    QVERIFY(!QFile::exists(target + QStringLiteral("/Contents/partial")));
    // Nothing is left beside the target, of the image or of its mount.
    QCOMPARE(QDir(targetParent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Quelmari Design.app")});

    // The exact calls: a read-only attach and its detach, the quarantine removal on the staged
    // copy, one exchange, and a new instance of whatever is at the target.
    const QList<QStringList> hdiutil = loggedCalls(logs, QStringLiteral("hdiutil"));
    if (failedStep == u"verify") {
        // Refused before anything is attached.
        QVERIFY(hdiutil.isEmpty());
    } else {
        QCOMPARE(hdiutil.size(), 2);
        const QString mountPoint = hdiutil.first().value(5);
        QCOMPARE(hdiutil.first(), (QStringList{QStringLiteral("attach"), dmg, QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                                               QStringLiteral("-mountpoint"), mountPoint, QStringLiteral("-quiet")}));
        QVERIFY(mountPoint.startsWith(QStringLiteral("/tmp/quelmari-update-")));
        QCOMPARE(hdiutil.last(), (QStringList{QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet")}));
        QVERIFY2(!QFileInfo::exists(mountPoint), qPrintable(mountPoint));
    }
    // The stand-in keeps no state outside the mount point (another user could plant it there).
    QVERIFY(QDir(state).entryList({QStringLiteral("quelmari-hdiutil-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
    const bool copied = image == Image::WithApp && (succeeds || rolledBack);
    const QList<QStringList> xattr = loggedCalls(logs, QStringLiteral("xattr"));
    const QList<QStringList> exchange = loggedCalls(logs, QStringLiteral("quelmari-exchange"));
    if (copied) {
        QCOMPARE(xattr.size(), 1);
        QCOMPARE(xattr.first().mid(0, 2), (QStringList{QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine")}));
        const QString staged = xattr.first().value(2);
        QVERIFY2(staged.startsWith(targetParent + QStringLiteral("/.quelmari-update-")) && staged.endsWith(QStringLiteral("/new.app")),
                 qPrintable(staged));
        QCOMPARE(xattr.first().size(), 3);
        // Back in one step from where the replaced bundle was kept.
        QList<QStringList> exchanges{{staged, target}};
        if (rolledBack)
            exchanges.append({noExchange ? staged.chopped(7) + QStringLiteral("old.app") : staged, target});
        QCOMPARE(exchange, exchanges);
        // The signature first, then the quarantine goes, then the swap.
        QStringList order = loggedOrder(logs);
        order.removeAll(QStringLiteral("hdiutil"));
        order.removeAll(QStringLiteral("open"));
        const QStringList checks = signer == Signer::Team ? QStringList{QStringLiteral("codesign"), QStringLiteral("codesign"), QStringLiteral("codesign")}
                                                          : QStringList{QStringLiteral("codesign"), QStringLiteral("codesign")};
        QStringList after{QStringLiteral("xattr"), QStringLiteral("quelmari-exchange")};
        if (rolledBack)
            after.append(QStringLiteral("quelmari-exchange"));
        QCOMPARE(order, checks + after);
        QList<QStringList> expectedSigning{{QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), staged},
                                           {QStringLiteral("-d"), QStringLiteral("-r-"), running}};
        if (signer == Signer::Team)
            expectedSigning.append({QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), QStringLiteral("-R"),
                                    u'=' + requirement, staged});
        QCOMPARE(loggedCalls(logs, QStringLiteral("codesign")), expectedSigning);
        // The stand-in notes its calls where it is asked to.
        QFile standInLog(logs + QStringLiteral("/codesign-standin"));
        QVERIFY(standInLog.open(QIODevice::ReadOnly));
        QVERIFY(standInLog.readAll().startsWith(QByteArray("codesign --verify --deep --strict " + staged.toUtf8())));
        QByteArray attributes;
        BundleFixture::run(QStringLiteral("getfattr"), {QStringLiteral("-R"), QStringLiteral("-d"), QStringLiteral("--absolute-names"), target},
            QProcessEnvironment::systemEnvironment(), 30000, &attributes);
        QVERIFY2(!attributes.contains("quarantine"), attributes.constData());
    } else {
        QVERIFY(xattr.isEmpty());
        QVERIFY(exchange.isEmpty());
        // The staged bundle is checked before its signature is.
        if (!failedStep.isEmpty() && failedStep != u"signature")
            QVERIFY(loggedCalls(logs, QStringLiteral("codesign")).isEmpty());
    }
    // A new version that replaced another is watched until it shows that it started.
    QList<QStringList> opened{{QStringLiteral("-n"), target}};
    if (copied && targetExists)
        opened.prepend({QStringLiteral("-n"), QStringLiteral("-W"), target});
    if (!rolledBack)
        opened = opened.mid(0, 1);
    QCOMPARE(loggedCalls(logs, QStringLiteral("open")), opened);

    // The package stays in updates/ for the version that starts next; its own folder goes.
    if (tamper == Tamper::NotInCache) {
        QVERIFY(QFile::exists(dmg));
    } else {
        QVERIFY(QFile::exists(updatesPackage));
        QVERIFY(!QFileInfo::exists(packageFolder));
    }
    QVERIFY(QFile::exists(record));
    // Why it failed, for the version that starts again; a success leaves no failure behind. The
    // planted link is replaced, never written through, and nothing half-written stays.
    QFile failureFile(failure);
    QFile elsewhereFile(elsewhere);
    QVERIFY(elsewhereFile.open(QIODevice::ReadOnly));
    QCOMPARE(elsewhereFile.readAll(), QByteArray("attach \n"));
    QVERIFY(!QFileInfo(failure).isSymLink());
    QCOMPARE(QDir(work.path()).entryList({QStringLiteral(".install_failure*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    // The mark that let the old version go does not outlive the run.
    QCOMPARE(QDir(work.path()).entryList({QStringLiteral("*install_staged*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    if (succeeds) {
        QVERIFY(!failureFile.exists());
    } else {
        QVERIFY(failureFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> words = failureFile.readAll().simplified().split(' ');
        QCOMPARE(QString::fromLatin1(words.value(0)), failedStep);
        // What the bundle needs, a margin included: more than there is.
        if (freeKb >= 0)
            QVERIFY2(words.value(1).toLongLong() > freeKb, words.value(1).constData());
    }
}

// A target whose folder cannot be made (here: a file stands where it would go): nothing is
// installed, and the bundle that was running starts again rather than nothing at all.
void TestApplyScript::targetThatCannotBeMadeStartsTheRunningBundle()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    ApplyScriptRun run(work.path());
    QVERIFY(run.makeFolders());
    QVERIFY(writeText(work.filePath(QStringLiteral("file")), "a file where a folder would go\n"));
    run.target = work.filePath(QStringLiteral("file/Applications/Quelmari Design.app"));
    const QString running = work.filePath(QStringLiteral("Running/Quelmari Design.app"));
    QVERIFY(makeBundle(work.filePath(QStringLiteral("Running")), QStringLiteral("Quelmari Design.app"), QStringLiteral("running")));
    QVERIFY(run.addNewBundle());
    QVERIFY(run.makePackage());

    QProcess old;
    old.start(QStringLiteral("true"));
    QVERIFY(old.waitForStarted());
    const qint64 oldPid = old.processId();
    QVERIFY(old.waitForFinished());
    QVERIFY(run.writeScript(applyScriptText(oldPid, run.package, run.target, run.packageSha256(),
                                            QString::fromLatin1(fixtureVersion), running).value()));
    QByteArray output;
    QVERIFY2(run.run(run.environment(), 30000, &output) != 0, output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(run.marker).size(), 1, 10000);
    QCOMPARE(markerLines(run.marker).first().split(u' ').value(0), QStringLiteral("running"));
    QFile failure(work.filePath(QStringLiteral("install_failure")));
    QVERIFY(failure.open(QIODevice::ReadOnly));
    QCOMPARE(failure.readAll().simplified().split(' ').value(0), QByteArray("copy"));
}

void TestApplyScript::busyImageIsDetachedInTheEnd_data()
{
    QTest::addColumn<int>("busyTries");   // plain detaches that fail with "Resource busy"
    QTest::addColumn<QStringList>("tries"); // the detaches, by their last argument but the folder
    const QString plain = QStringLiteral("-quiet");
    const QString force = QStringLiteral("-force -quiet");
    QTest::newRow("free at once") << 0 << QStringList{plain};
    QTest::newRow("busy once") << 1 << QStringList{plain, plain};
    QTest::newRow("busy until forced") << 99 << QStringList{plain, plain, plain, force};
}

// Something still holds the image when the script is done with it: it is tried again after a
// pause and in the end detached by force, never left mounted.
void TestApplyScript::busyImageIsDetachedInTheEnd()
{
    QFETCH(int, busyTries);
    QFETCH(QStringList, tries);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    ApplyScriptRun run(work.path());
    run.wrappers = work.filePath(QStringLiteral("wrappers"));
    const QString logs = work.filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(run.makeFolders());
    QVERIFY(run.install());
    QVERIFY(run.addNewBundle());
    QVERIFY(run.makePackage());
    QVERIFY(writeLoggingWrapper(run.wrappers, QStringLiteral("hdiutil"), QStringLiteral("QUELMARI_TEST_REAL_hdiutil")));
    const QString busy = work.filePath(QStringLiteral("busy-hdiutil"));
    const QString count = work.filePath(QStringLiteral("busy-count"));
    QVERIFY(writeText(busy,
                      "#!/bin/bash\nif [ \"$1\" = detach ] && [ \"$3\" != -force ]; then\n"
                      "  n=$(( $(cat \"" + count.toUtf8() + "\" 2>/dev/null || echo 0) + 1 ))\n"
                      "  echo \"$n\" >\"" + count.toUtf8() + "\"\n"
                      "  if [ \"$n\" -le " + QByteArray::number(busyTries) + " ]; then\n"
                      "    echo 'hdiutil: couldn'\\''t unmount \"disk4\" - Resource busy' >&2; exit 16\n"
                      "  fi\nfi\nexec \"$QUELMARI_TEST_STANDINS/hdiutil\" \"$@\"\n",
                      true));
    QProcessEnvironment environment = run.environment();
    environment.insert(QStringLiteral("QUELMARI_TEST_LOGS"), logs);
    environment.insert(QStringLiteral("QUELMARI_TEST_REAL_hdiutil"), busy);

    QProcess old;
    old.start(QStringLiteral("true"));
    QVERIFY(old.waitForStarted());
    const qint64 oldPid = old.processId();
    QVERIFY(old.waitForFinished());
    QVERIFY(run.writeScript(applyScriptText(oldPid, run.package, run.target, run.packageSha256(),
                                            QString::fromLatin1(fixtureVersion), run.target).value()));
    QByteArray output;
    QCOMPARE(run.run(environment, 30000, &output), 0);
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(run.marker).size(), 1, 10000);
    QCOMPARE(bundleLabel(run.target), QStringLiteral("new"));

    const QList<QStringList> calls = loggedCalls(logs, QStringLiteral("hdiutil"));
    QVERIFY2(!calls.isEmpty() && calls.first().value(0) == u"attach", output.constData());
    const QString mountPoint = calls.first().value(5);
    QStringList detaches;
    for (const QStringList &call : calls.mid(1)) {
        QCOMPARE(call.mid(0, 2), (QStringList{QStringLiteral("detach"), mountPoint}));
        detaches.append(call.mid(2).join(u' '));
    }
    QCOMPARE(detaches, tries);
    QVERIFY2(!QFileInfo::exists(mountPoint), qPrintable(mountPoint));
}

// The helper itself, as the script calls it. Only an exchange that the file system cannot make
// is answered with 2: the script then swaps with two renames, between which a kill leaves no
// bundle at the target, so every other failure must be 1 (the script then keeps the old one).
void TestApplyScript::exchangeHelperAnswers_data()
{
    QTest::addColumn<bool>("fromExists");
    QTest::addColumn<bool>("toExists");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // on stderr; empty: nothing

    QTest::newRow("two folders exchanged") << true << true << 0 << "";
    QTest::newRow("renamed where nothing is at the target") << true << false << 0 << "";
    QTest::newRow("the staged folder gone") << false << true << 1 << "cannot exchange";
    QTest::newRow("neither there") << false << false << 1 << "cannot rename";
}

void TestApplyScript::exchangeHelperAnswers()
{
    QFETCH(bool, fromExists);
    QFETCH(bool, toExists);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString from = work.filePath(QStringLiteral(".quelmari-update-Ab12Cd/new.app"));
    const QString to = work.filePath(QStringLiteral("Quelmari Design.app"));
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral(".quelmari-update-Ab12Cd"))));
    if (fromExists)
        QVERIFY(makeBundle(work.filePath(QStringLiteral(".quelmari-update-Ab12Cd")), QStringLiteral("new.app"), QStringLiteral("new")));
    if (toExists)
        QVERIFY(makeBundle(work.path(), QStringLiteral("Quelmari Design.app"), QStringLiteral("old")));

    QProcess helper;
    helper.start(exchangeHelper(), {from, to});
    QVERIFY(helper.waitForFinished());
    QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(helper.readAllStandardError());
    QVERIFY2(says.isEmpty() ? err.isEmpty() : err.startsWith(QStringLiteral("quelmari-exchange: ") + says), qPrintable(err));
    QCOMPARE(helper.exitCode(), exitCode);
    if (exitCode == 0) {
        QCOMPARE(bundleLabel(to), QStringLiteral("new"));
        if (toExists)
            QCOMPARE(bundleLabel(from), QStringLiteral("old"));
        else
            QVERIFY(!QFileInfo::exists(from));
    } else if (toExists) {
        QCOMPARE(bundleLabel(to), QStringLiteral("old"));
    }
}

QTEST_GUILESS_MAIN(TestApplyScript)
#include "tst_applyscript.moc"
