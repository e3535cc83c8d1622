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
Q_DECLARE_METATYPE(BundleFixture::Start)

// The apply script run for real by bash, with the Linux stand-ins first on its PATH.
class TestApplyScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void apply_data();
    void apply();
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
    QTest::addColumn<bool>("lowSpace");        // the target's file system has 10 KiB free
    QTest::addColumn<bool>("noExchange");      // the file system cannot exchange two folders
    QTest::addColumn<Start>("newStart");       // what the new version does once started
    QTest::addColumn<QString>("startedLabel"); // the bundle started last
    QTest::addColumn<QString>("failedStep");   // first word of the failure record; empty: none

    const Start confirms = Start::Confirms;
    QTest::newRow("replaces the bundle and starts it") << Image::WithApp << true << false << false << false << false << confirms << "new" << "";
    QTest::newRow("installs where there was none") << Image::WithApp << false << false << false << false << false << confirms << "new" << "";
    QTest::newRow("shell characters reach bash literally") << Image::WithApp << true << true << false << false << false << confirms << "new" << "";
    QTest::newRow("two renames where there is no exchange") << Image::WithApp << true << false << false << false << true << confirms << "new" << "";
    QTest::newRow("attach fails") << Image::NotAnImage << true << false << false << false << false << confirms << "old" << "attach";
    QTest::newRow("copy fails") << Image::WithApp << true << false << true << false << false << confirms << "old" << "copy";
    QTest::newRow("image without an application") << Image::WithoutApp << true << false << false << false << false << confirms << "old" << "noapp";
    QTest::newRow("not enough free space") << Image::WithApp << true << false << false << true << false << confirms << "old" << "space";
    // The new version does not show that it started: the one it replaced comes back.
    QTest::newRow("new version exits at once") << Image::WithApp << true << false << false << false << false << Start::ExitsAtOnce << "old" << "nostart";
    QTest::newRow("new version hangs") << Image::WithApp << true << false << false << false << false << Start::Hangs << "old" << "nostart";
    QTest::newRow("new version hangs and ignores TERM") << Image::WithApp << true << false << false << false << false << Start::HangsIgnoringTerm << "old" << "nostart";
    QTest::newRow("new version exits at once, two renames back") << Image::WithApp << true << false << false << false << true << Start::ExitsAtOnce << "old" << "nostart";
    QTest::newRow("new version hangs, shell characters") << Image::WithApp << true << true << false << false << false << Start::Hangs << "old" << "nostart";
    // Nothing to go back to: the new version stays whatever it does.
    QTest::newRow("new version exits at once where there was none") << Image::WithApp << false << false << false << false << false << Start::ExitsAtOnce << "new" << "";
}

void TestApplyScript::apply()
{
    QFETCH(Image, image);
    QFETCH(bool, targetExists);
    QFETCH(bool, shellCharacters);
    QFETCH(bool, copyFails);
    QFETCH(bool, lowSpace);
    QFETCH(bool, noExchange);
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
    QVERIFY(run.makeFolders());
    if (targetExists)
        QVERIFY(run.install());

    switch (image) {
    case Image::WithApp:
        QVERIFY(run.addNewBundle(QStringLiteral("Quelmari Design.app"), newStart));
        QVERIFY(QFile::link(QStringLiteral("/Applications"), run.image + QStringLiteral("/Applications")));
        QVERIFY(run.makePackage());
        break;
    case Image::WithoutApp:
        QVERIFY(writeText(run.image + QStringLiteral("/README.txt"), "nothing to install\n"));
        QVERIFY(run.makePackage());
        break;
    case Image::NotAnImage:
        QVERIFY(writeText(dmg, "<html><body>Not Found</body></html>\n"));
        break;
    }

    // Every macOS tool the script calls notes its arguments, then the stand-in does the work.
    for (const char *tool : {"hdiutil", "xattr", "open"})
        QVERIFY(writeLoggingWrapper(wrappers, QString::fromLatin1(tool), QStringLiteral("QUELMARI_TEST_REAL_") + QString::fromLatin1(tool)));
    // A copy out of a quarantined image is quarantined too, as on macOS; a failing one stands for a full disk.
    QVERIFY(writeText(wrappers + QStringLiteral("/ditto"),
                      copyFails ? "#!/bin/bash\nmkdir -p \"$2/Contents\" && echo partial >\"$2/Contents/partial\"\nexit 1\n"
                                : "#!/bin/bash\n\"$QUELMARI_TEST_STANDINS/ditto\" \"$@\" || exit\n"
                                  "setfattr -n user.com.apple.quarantine -v 0081 \"$2\" 2>/dev/null\nexit 0\n",
                      true));
    if (lowSpace)
        QVERIFY(writeText(wrappers + QStringLiteral("/df"),
                          "#!/bin/bash\necho 'Filesystem     1024-blocks    Used Available Capacity Mounted on'\n"
                          "echo '/dev/standin       1000000  999990        10     100% /'\n",
                          true));
    // The helper beside the script, as the application leaves it; a stub that reports an
    // unsupported exchange stands for HFS+ or a Linux file system without one.
    const QString exchangeStub = work.filePath(QStringLiteral("no-exchange"));
    QVERIFY(writeText(exchangeStub, "#!/bin/bash\necho 'quelmari-exchange: Invalid argument' >&2\nexit 2\n", true));
    QVERIFY(writeLoggingWrapper(work.path(), QStringLiteral("quelmari-exchange"), QStringLiteral("QUELMARI_TEST_REAL_EXCHANGE")));

    QProcessEnvironment environment = run.environment();
    environment.insert(QStringLiteral("QUELMARI_TEST_LOGS"), logs);
    const QString lived = work.filePath(QStringLiteral("lived"));
    environment.insert(QStringLiteral("QUELMARI_TEST_LIVED"), lived);
    for (const char *tool : {"hdiutil", "xattr", "open"})
        environment.insert(QStringLiteral("QUELMARI_TEST_REAL_") + QString::fromLatin1(tool), standInDir() + u'/' + QString::fromLatin1(tool));
    environment.insert(QStringLiteral("QUELMARI_TEST_REAL_EXCHANGE"), noExchange ? exchangeStub : exchangeHelper());

    // The old application: lives a little, notes when it leaves.
    const QString oldExit = work.filePath(QStringLiteral("old-exit"));
    QProcess old;
    old.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("sleep 0.5; date +%s%N >\"$0\""), oldExit});
    QVERIFY(old.waitForStarted());

    QVERIFY(run.writeScript(applyScriptText(old.processId(), dmg, target, startLimitSeconds)));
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
    QCOMPARE(hdiutil.size(), 2);
    const QString mountPoint = hdiutil.first().value(5);
    QCOMPARE(hdiutil.first(), (QStringList{QStringLiteral("attach"), dmg, QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                                           QStringLiteral("-mountpoint"), mountPoint, QStringLiteral("-quiet")}));
    QVERIFY(mountPoint.startsWith(QStringLiteral("/tmp/quelmari-update-")));
    QCOMPARE(hdiutil.last(), (QStringList{QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet")}));
    QVERIFY2(!QFileInfo::exists(mountPoint), qPrintable(mountPoint));
    QVERIFY(QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()
            || QDir(state + QStringLiteral("/quelmari-hdiutil-") + QString::number(::getuid()))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    const bool copied = image == Image::WithApp && !copyFails && !lowSpace;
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
        QByteArray attributes;
        BundleFixture::run(QStringLiteral("getfattr"), {QStringLiteral("-R"), QStringLiteral("-d"), QStringLiteral("--absolute-names"), target},
            QProcessEnvironment::systemEnvironment(), 30000, &attributes);
        QVERIFY2(!attributes.contains("quarantine"), attributes.constData());
    } else {
        QVERIFY(xattr.isEmpty());
        QVERIFY(exchange.isEmpty());
    }
    // A new version that replaced another is watched until it shows that it started.
    QList<QStringList> opened{{QStringLiteral("-n"), target}};
    if (copied && targetExists)
        opened.prepend({QStringLiteral("-n"), QStringLiteral("-W"), target});
    if (!rolledBack)
        opened = opened.mid(0, 1);
    QCOMPARE(loggedCalls(logs, QStringLiteral("open")), opened);

    QVERIFY(QFile::exists(dmg)); // the package stays for the version that starts next
    QVERIFY(QFile::exists(record));
    // Why it failed, for the version that starts again; a success leaves no failure behind. The
    // planted link is replaced, never written through, and nothing half-written stays.
    QFile failureFile(failure);
    QFile elsewhereFile(elsewhere);
    QVERIFY(elsewhereFile.open(QIODevice::ReadOnly));
    QCOMPARE(elsewhereFile.readAll(), QByteArray("attach \n"));
    QVERIFY(!QFileInfo(failure).isSymLink());
    QCOMPARE(QDir(work.path()).entryList({QStringLiteral(".install_failure*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    if (succeeds) {
        QVERIFY(!failureFile.exists());
    } else {
        QVERIFY(failureFile.open(QIODevice::ReadOnly));
        const QList<QByteArray> words = failureFile.readAll().simplified().split(' ');
        QCOMPARE(QString::fromLatin1(words.value(0)), failedStep);
        // What the bundle needs, a margin included: more than the 10 KiB there are.
        if (lowSpace)
            QVERIFY2(words.value(1).toLongLong() > 10, words.value(1).constData());
    }
}

QTEST_GUILESS_MAIN(TestApplyScript)
#include "tst_applyscript.moc"
