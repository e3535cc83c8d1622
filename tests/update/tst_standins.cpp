#include "BundleFixture.h"
#include "DiskImage.h"
#include "TestBytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BundleFixture;

namespace {

QString tool(const char *name)
{
    return standInDir() + u'/' + QString::fromLatin1(name);
}

// Hidden and System are needed to see everything: the record of an attach is a dot file, and QDir
// lists a link to nowhere only with System. Sorted by name, so that the result can be compared
// with a fixed list. A missing folder gives an empty list, like an empty one.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Replaces what the file held. A new file gets no execute permission, so tests that write a script
// add it afterwards.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
// permission, setuid, setgid and sticky bits. A path that cannot be examined gives 0.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// The Linux stand-ins for the macOS tools of the apply script, called as the script calls them.
class TestStandIns : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void attachThenDetach();
    void hdiutilRefuses_data();
    void hdiutilRefuses();
    void hdiutilKeepsItsRecordsPrivate_data();
    void hdiutilKeepsItsRecordsPrivate();
    void dittoCopiesModesAndLinks();
    void xattrRemovesRecursively();
    void openStartsTheBundleExecutable_data();
    void openStartsTheBundleExecutable();
    void openWithoutNewInstanceKeepsTheRunningOne();
    void openWaitsForTheApplication();

private:
    std::unique_ptr<QTemporaryDir> m_work;
    // Handed to hdiutil and open, which depend on the paths set in init(); ditto and xattr are
    // called without it.
    QProcessEnvironment m_environment;
    QString path(const QString &name) const { return m_work->filePath(name); }
};

void TestStandIns::init()
{
    // Assigning a new folder deletes the earlier one, with all that the previous test left in it.
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("TMPDIR"), path(QStringLiteral("state"))); // hdiutil's records
    m_environment.insert(QStringLiteral("QUELMARI_TEST_MARKER"), path(QStringLiteral("marker")));
    // The folder for TMPDIR has to exist before a tool uses it. The marker is not created here:
    // its absence means that no application has run.
    QVERIFY(QDir().mkpath(path(QStringLiteral("state"))));
}

// One whole cycle on a single mount point: attach, a refused second attach, detach, and a refused
// second detach. The order matters, since each step checks the state the one before it left.
void TestStandIns::attachThenDetach()
{
    const QString source = path(QStringLiteral("source"));
    QVERIFY(makeBundle(source, QStringLiteral("Quelmari Design.app"), QStringLiteral("new")));
    // Checked below as a link by its target, so /Applications need not exist on this machine.
    QVERIFY(QFile::link(QStringLiteral("/Applications"), source + QStringLiteral("/Applications")));
    QVERIFY(DiskImage::make(source, path(QStringLiteral("image.dmg"))));
    const QString mount = path(QStringLiteral("mount"));
    QVERIFY(QDir().mkdir(mount));
    // Noted before the attach takes the write bits away, since detach has to bring this very mode
    // back.
    const mode_t before = modeOf(mount);

    QCOMPARE(run(tool("hdiutil"), {QStringLiteral("attach"), path(QStringLiteral("image.dmg")), QStringLiteral("-nobrowse"),
                                   QStringLiteral("-readonly"), QStringLiteral("-mountpoint"), mount, QStringLiteral("-quiet")},
                 m_environment),
             0);
    // What the image holds, beside the stand-in's record of the attach (a real volume has hidden
    // entries of its own at the top too).
    QCOMPARE(entries(mount), (QStringList{QStringLiteral(".quelmari-hdiutil-attached"), QStringLiteral("Applications"),
                                          QStringLiteral("Quelmari Design.app")}));
    QCOMPARE(bundleLabel(mount + QStringLiteral("/Quelmari Design.app")), QStringLiteral("new"));
    QVERIFY(QFileInfo(mount + QStringLiteral("/Quelmari Design.app/Contents/MacOS/QuelmariDesign")).isExecutable());
    QCOMPARE(QFileInfo(mount + QStringLiteral("/Applications")).symLinkTarget(), QStringLiteral("/Applications"));
    // Looks at the write bits of owner, group and others instead of trying to write, because root
    // could write in spite of them.
    QCOMPARE(modeOf(mount) & 0222, mode_t(0)); // nothing can be added at the top
    // A second attach at the same place is refused.
    QVERIFY(run(tool("hdiutil"), {QStringLiteral("attach"), path(QStringLiteral("image.dmg")), QStringLiteral("-mountpoint"), mount,
                                  QStringLiteral("-quiet")}, m_environment) != 0);

    QCOMPARE(run(tool("hdiutil"), {QStringLiteral("detach"), mount, QStringLiteral("-quiet")}, m_environment), 0);
    // Empty includes the hidden record of the attach. The rmdir below works on an empty folder
    // only, so one file left behind would make it fail.
    QVERIFY(entries(mount).isEmpty());
    QCOMPARE(modeOf(mount), before);
    QVERIFY(QDir(mount).rmdir(mount)); // as the apply script does next
    // The folder itself is gone by now, so there is nothing left to detach.
    QVERIFY(run(tool("hdiutil"), {QStringLiteral("detach"), mount, QStringLiteral("-quiet")}, m_environment) != 0);
}

void TestStandIns::hdiutilRefuses_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("attach of a file that is no image") << "attach-text";
    QTest::newRow("attach of a missing image") << "attach-missing";
    QTest::newRow("attach over a folder with content") << "attach-occupied";
    QTest::newRow("detach of a folder attach did not fill") << "detach-foreign";
}

// Beyond the exit code, a refused call must leave the mount point with exactly the entries it had
// before.
void TestStandIns::hdiutilRefuses()
{
    QFETCH(QString, command);
    const QString mount = path(QStringLiteral("mount"));
    QVERIFY(QDir().mkdir(mount));
    // Begins as a web page under an image's name, which is what the attach-text row tries to
    // attach.
    QVERIFY(writeText(path(QStringLiteral("page.dmg")), "<html></html>\n"));
    // Makes the folder occupied for the attach row. For the detach row it is content that the tool
    // did not put there and so must not delete.
    if (command == u"attach-occupied" || command == u"detach-foreign")
        QVERIFY(writeText(mount + QStringLiteral("/mine.txt"), "keep\n"));
    // This row gets a real image in place of the page, so that the refusal can come only from the
    // occupied folder and not from an unreadable image.
    if (command == u"attach-occupied") {
        QVERIFY(makeBundle(path(QStringLiteral("source")), QStringLiteral("A.app"), QStringLiteral("new")));
        QVERIFY(DiskImage::make(path(QStringLiteral("source")), path(QStringLiteral("page.dmg"))));
    }
    const QStringList attach{QStringLiteral("attach"),
                             path(command == u"attach-missing" ? QStringLiteral("missing.dmg") : QStringLiteral("page.dmg")),
                             QStringLiteral("-nobrowse"), QStringLiteral("-readonly"), QStringLiteral("-mountpoint"), mount,
                             QStringLiteral("-quiet")};
    const QStringList detach{QStringLiteral("detach"), mount, QStringLiteral("-quiet")};

    // The rows differ in the command, the image name or the folder's content; the attach arguments
    // are otherwise those of the successful call in attachThenDetach().
    QVERIFY(run(tool("hdiutil"), command.startsWith(u"attach") ? attach : detach, m_environment) != 0);
    const bool hadContent = command == u"attach-occupied" || command == u"detach-foreign";
    QCOMPARE(entries(mount), hadContent ? QStringList{QStringLiteral("mine.txt")} : QStringList());
    QVERIFY(entries(path(QStringLiteral("state"))).isEmpty()
            || entries(path(QStringLiteral("state/quelmari-hdiutil-") + QString::number(::getuid()))).isEmpty());
}

void TestStandIns::hdiutilKeepsItsRecordsPrivate_data()
{
    // What another local user left where the records were once kept, ${TMPDIR:-/tmp}/quelmari-hdiutil-<uid>.
    QTest::addColumn<QString>("planted");
    QTest::newRow("a link to a folder of the user's") << "link-to-folder";
    QTest::newRow("a link to nowhere") << "link-to-nowhere";
    // The two foreign rows differ in the target: the first path does not exist yet, so writing
    // through the link would create a file, while in the second it would change one.
    QTest::newRow("their folder, a record that links to a path of their choice") << "foreign-new-file";
    QTest::newRow("their folder, a record that links to a file of the user's") << "foreign-user-file";
}

// Attach and detach work whatever is there, and write nothing there or through it.
void TestStandIns::hdiutilKeepsItsRecordsPrivate()
{
    QFETCH(QString, planted);
    const QString source = path(QStringLiteral("source"));
    QVERIFY(makeBundle(source, QStringLiteral("Quelmari Design.app"), QStringLiteral("new")));
    QVERIFY(DiskImage::make(source, path(QStringLiteral("image.dmg"))));
    const QString mount = path(QStringLiteral("mount"));
    QVERIFY(QDir().mkdir(mount));
    // Two things to watch: the folder with its one file, which must stay as it is, and the path
    // "chosen", which must not come into being.
    const QString documents = path(QStringLiteral("Documents"));
    QVERIFY(QDir().mkdir(documents));
    const QString thesis = documents + QStringLiteral("/thesis.txt");
    QVERIFY(writeText(thesis, "the user's own words\n"));
    const QString chosen = path(QStringLiteral("chosen"));

    // The name is formed from the TMPDIR of m_environment and the user's number; for user 1000 it
    // is state/quelmari-hdiutil-1000.
    const QString oldPlace = path(QStringLiteral("state/quelmari-hdiutil-")) + QString::number(::getuid());
    if (planted == u"link-to-folder")
        QVERIFY(QFile::link(documents, oldPlace));
    // Leads below "chosen", which does not exist either. A tool that followed the link and made
    // the missing folders would have to create "chosen" first, and untouched() would see it.
    if (planted == u"link-to-nowhere")
        QVERIFY(QFile::link(chosen + QStringLiteral("/deeper"), oldPlace));
    if (planted.startsWith(u"foreign")) {
        const passwd *nobody = ::getpwnam("nobody");
        if (::geteuid() != 0 || !nobody)
            QSKIP("only root can make a folder that another user owns");
        QVERIFY(QDir().mkdir(oldPlace));
        // mkdir's mode is cut down by the umask; chmod sets all the bits whatever the umask is.
        QVERIFY(::chmod(QFile::encodeName(oldPlace).constData(), 0777) == 0);
        // Named as the record of this very mount point was.
        const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QFileInfo(mount).canonicalFilePath()),
                                                        QCryptographicHash::Sha256).toHex();
        // The key is the SHA-256 of the mount point's resolved path, in hex, so the name has 64
        // characters. The folder must exist when it is computed, since canonicalFilePath() is
        // empty for a missing path.
        const QString record = oldPlace + u'/' + QString::fromLatin1(key);
        QVERIFY(QFile::link(planted == u"foreign-new-file" ? chosen : thesis, record));
        // lchown changes the owner of the link itself. chown would follow the record and hand over
        // thesis.txt, or fail where the target does not exist.
        for (const QString &entry : {oldPlace, record})
            QVERIFY(::lchown(QFile::encodeName(entry).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    }
    // exists() follows links and is false for one that leads nowhere, so isSymLink() is asked too;
    // "chosen" is absent only if both say no.
    const auto untouched = [&] {
        return entries(documents) == QStringList{QStringLiteral("thesis.txt")} && readAll(thesis) == "the user's own words\n"
            && !QFileInfo::exists(chosen) && !QFileInfo(chosen).isSymLink();
    };

    QCOMPARE(run(tool("hdiutil"), {QStringLiteral("attach"), path(QStringLiteral("image.dmg")), QStringLiteral("-nobrowse"),
                                   QStringLiteral("-readonly"), QStringLiteral("-mountpoint"), mount, QStringLiteral("-quiet")},
                 m_environment),
             0);
    QVERIFY(entries(mount).contains(QStringLiteral("Quelmari Design.app")));
    // Asked after the attach and again after the detach, so that a failure shows which of the two
    // touched something.
    QVERIFY(untouched());
    QCOMPARE(run(tool("hdiutil"), {QStringLiteral("detach"), mount, QStringLiteral("-quiet")}, m_environment), 0);
    QVERIFY(entries(mount).isEmpty());
    QVERIFY(untouched());
}

void TestStandIns::dittoCopiesModesAndLinks()
{
    const QString source = path(QStringLiteral("A.app"));
    QVERIFY(makeBundle(m_work->path(), QStringLiteral("A.app"), QStringLiteral("new")));
    // A relative link, so in the copy it has to lead to the copy's own executable. A tool that
    // followed it would leave a plain file here, and one that made it absolute would lead back to
    // the source.
    QVERIFY(QFile::link(QStringLiteral("MacOS/QuelmariDesign"), source + QStringLiteral("/Contents/link")));
    // Mode 0440 is one that a newly created file would hardly get from a usual umask, so finding
    // it in the copy shows that it was carried over.
    QVERIFY(QFile::setPermissions(source + QStringLiteral("/Contents/Info.plist"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));

    // The folder "deeper" does not exist yet, so the tool has to make the missing parent as well.
    const QString copy = path(QStringLiteral("deeper/B.app"));
    QCOMPARE(run(tool("ditto"), {source, copy}), 0);
    QCOMPARE(bundleLabel(copy), QStringLiteral("new"));
    QCOMPARE(modeOf(copy + QStringLiteral("/Contents/MacOS/QuelmariDesign")), modeOf(source + QStringLiteral("/Contents/MacOS/QuelmariDesign")));
    QCOMPARE(modeOf(copy + QStringLiteral("/Contents/Info.plist")), mode_t(0440));
    // symLinkTarget() gives an absolute path worked out from the link's own folder, hence the
    // comparison with the full path inside the copy.
    QCOMPARE(QFileInfo(copy + QStringLiteral("/Contents/link")).symLinkTarget(),
             QFileInfo(copy + QStringLiteral("/Contents/MacOS/QuelmariDesign")).absoluteFilePath());
    QVERIFY(QFileInfo(copy + QStringLiteral("/Contents/link")).isSymLink());

    // Into an existing folder the contents are merged, as ditto does.
    const QString existing = path(QStringLiteral("C.app"));
    QVERIFY(QDir().mkpath(existing));
    QVERIFY(writeText(existing + QStringLiteral("/extra"), "x"));
    QCOMPARE(run(tool("ditto"), {source, existing}), 0);
    // Contents arrives beside the file that was there. An A.app inside C.app, as cp -R would make,
    // would show in this list.
    QCOMPARE(entries(existing), (QStringList{QStringLiteral("Contents"), QStringLiteral("extra")}));
    QVERIFY(run(tool("ditto"), {path(QStringLiteral("missing.app")), path(QStringLiteral("D.app"))}) != 0);
}

void TestStandIns::xattrRemovesRecursively()
{
    // A missing tool fails the test, while a file system without such attributes, found out below,
    // only skips it.
    if (QStandardPaths::findExecutable(QStringLiteral("setfattr")).isEmpty())
        QFAIL("setfattr is missing (Debian package attr)");
    QVERIFY(makeBundle(m_work->path(), QStringLiteral("A.app"), QStringLiteral("new")));
    const QString bundle = path(QStringLiteral("A.app"));
    const QString file = bundle + QStringLiteral("/Contents/Info.plist");
    // Linux keeps attributes of ordinary users under the "user." prefix, so the one set here has
    // it while xattr is called with the plain Apple name. This first call is also the probe for
    // support by the file system; after it, setting an attribute must succeed.
    if (run(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.com.apple.quarantine"), QStringLiteral("-v"),
                                         QStringLiteral("0081"), bundle})
        != 0)
        QSKIP("this file system keeps no user extended attributes");
    // The same attribute on a file two levels down, which goes away only if the tool really
    // descends.
    QCOMPARE(run(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.com.apple.quarantine"), QStringLiteral("-v"),
                                              QStringLiteral("0081"), file}), 0);
    // Another attribute on the same file, to show that the tool removes the one named and not all
    // of them.
    QCOMPARE(run(QStringLiteral("setfattr"), {QStringLiteral("-n"), QStringLiteral("user.keep"), QStringLiteral("-v"), QStringLiteral("1"), file}), 0);

    QCOMPARE(run(tool("xattr"), {QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), bundle}), 0);
    QByteArray listed;
    QCOMPARE(run(QStringLiteral("getfattr"), {QStringLiteral("-R"), QStringLiteral("-d"), QStringLiteral("--absolute-names"), bundle},
                 QProcessEnvironment::systemEnvironment(), 30000, &listed),
             0);
    QVERIFY2(!listed.contains("quarantine"), listed.constData());
    // Finding this one also shows that the listing was not empty; without it, the absence of
    // "quarantine" above would prove little.
    QVERIFY(listed.contains("user.keep"));
    // Nothing left to remove is no failure.
    QCOMPARE(run(tool("xattr"), {QStringLiteral("-dr"), QStringLiteral("com.apple.quarantine"), bundle}), 0);
}

void TestStandIns::openStartsTheBundleExecutable_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("started"); // empty: open fails
    QTest::newRow("the executable Info.plist names") << "named" << "new";
    QTest::newRow("the only executable, no Info.plist") << "lone" << "new";
    QTest::newRow("no executable") << "none" << QString();
    QTest::newRow("no bundle") << "missing" << QString();
}

// Each layout starts from the same good bundle and changes one thing, apart from "missing", which
// makes none. The first word of the marker line then tells which executable ran.
void TestStandIns::openStartsTheBundleExecutable()
{
    QFETCH(QString, layout);
    QFETCH(QString, started);
    const QString bundle = path(QStringLiteral("A.app"));
    if (layout != u"missing")
        QVERIFY(makeBundle(m_work->path(), QStringLiteral("A.app"), QStringLiteral("new")));
    const QString macos = bundle + QStringLiteral("/Contents/MacOS/");
    if (layout == u"named") { // a second executable, which must not be the one started
        QVERIFY(writeText(macos + QStringLiteral("Helper"), "#!/bin/sh\necho \"helper 0\" >>\"$QUELMARI_TEST_MARKER\"\n"));
        QVERIFY(QFile::setPermissions(macos + QStringLiteral("Helper"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    // With no Info.plist to name it, the executable has to be found as the only one in
    // Contents/MacOS.
    if (layout == u"lone")
        QVERIFY(QFile::remove(bundle + QStringLiteral("/Contents/Info.plist")));
    // The file stays and loses just its execute permission, so being present must not be enough.
    if (layout == u"none")
        QVERIFY(QFile::setPermissions(macos + QStringLiteral("QuelmariDesign"), QFileDevice::ReadOwner));

    const int exitCode = run(tool("open"), {QStringLiteral("-n"), bundle}, m_environment);
    if (started.isEmpty()) {
        QVERIFY(exitCode != 0);
        // A started application runs apart from open and could write after open has returned, so
        // an immediate look at the marker might miss it.
        QTest::qWait(100);
        QVERIFY(!QFile::exists(path(QStringLiteral("marker"))));
        return;
    }
    QCOMPARE(exitCode, 0);
    // Without -W, open does not wait for the application, so the line may come later and is polled
    // for.
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(path(QStringLiteral("marker"))).size(), 1, 10000);
    // The space ends the label: "new 0" would match "new", a line beginning with "helper" or
    // "newer" would not.
    QVERIFY(markerLines(path(QStringLiteral("marker"))).first().startsWith(started + u' '));
}

// As on macOS: "open APP" only brings a running application forward; "open -n APP" starts another.
void TestStandIns::openWithoutNewInstanceKeepsTheRunningOne()
{
    QVERIFY(makeBundle(m_work->path(), QStringLiteral("A.app"), QStringLiteral("new")));
    const QString bundle = path(QStringLiteral("A.app"));
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/QuelmariDesign");
    QVERIFY(QFile::remove(executable));
    // Notes its own process number, then loops until it is killed, so that an application is still
    // running when open is called again.
    QVERIFY(writeText(executable, "#!/bin/sh\necho \"$$\" >>\"$QUELMARI_TEST_MARKER\"\nwhile :; do sleep 1; done\n"));
    QVERIFY(QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QString marker = path(QStringLiteral("marker"));
    // The marker holds one process number on each line, which makes it the list of what has to be
    // ended. The loops do not end by themselves.
    const auto stopStarted = [&] {
        for (const QString &pid : markerLines(marker))
            ::kill(pid_t(pid.toLongLong()), SIGKILL);
    };

    QCOMPARE(run(tool("open"), {QStringLiteral("-n"), bundle}, m_environment), 0);
    // The first application has to be up before the plain open below; otherwise there would be no
    // running one for it to find.
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(marker).size(), 1, 10000);
    QCOMPARE(run(tool("open"), {bundle}, m_environment), 0);
    QCOMPARE(run(tool("open"), {QStringLiteral("-n"), bundle}, m_environment), 0);
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(marker).size(), 2, 10000);
    QTest::qWait(200); // a third one, had plain open started one, would have written by now
    // Counted before the processes are killed and compared after, because a failing QCOMPARE
    // returns at once and would leave the loops running.
    const int started = int(markerLines(marker).size());
    stopStarted();
    QCOMPARE(started, 2);
}

// As open -W: it returns once the application has exited. The apply script watches that process,
// and ends it to end the application: here the two are one process, in a session of its own,
// with no terminal.
void TestStandIns::openWaitsForTheApplication()
{
    QVERIFY(makeBundle(m_work->path(), QStringLiteral("A.app"), QStringLiteral("new")));
    const QString bundle = path(QStringLiteral("A.app"));
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/QuelmariDesign");
    const QString marker = path(QStringLiteral("marker"));
    QVERIFY(QFile::remove(executable));
    // The first line holds the process, its session and where its standard input leads. The script
    // then ends with "done" after 0.3 seconds, or loops if a file with its own name plus ".hang"
    // exists.
    QVERIFY(writeText(executable, "#!/bin/sh\n"
                                  "echo \"$$ $(ps -o sid= -p $$ | tr -d ' ') $(readlink /proc/$$/fd/0)\" >>\"$QUELMARI_TEST_MARKER\"\n"
                                  "[ -e \"$0.hang\" ] && while :; do sleep 1; done\n"
                                  "sleep 0.3\necho done >>\"$QUELMARI_TEST_MARKER\"\n"));
    QVERIFY(QFile::setPermissions(executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    // The pause before "done" is what tells the cases apart: an open that did not wait would
    // return while the marker still lacked that line.
    QCOMPARE(run(tool("open"), {QStringLiteral("-n"), QStringLiteral("-W"), bundle}, m_environment), 0);
    const QStringList lines = markerLines(marker);
    QCOMPARE(lines.size(), 2); // written before open returned
    QCOMPARE(lines.last(), QStringLiteral("done"));
    // For example "812 812 /dev/null": process and session are the same number, and standard input
    // is not a terminal.
    const QStringList started = lines.first().split(u' ');
    QCOMPARE(started.value(1), started.value(0)); // the leader of its own session
    QCOMPARE(started.value(2), QStringLiteral("/dev/null"));

    // Removed so that the wait below counts lines of the second start only.
    QVERIFY(QFile::remove(marker));
    QVERIFY(writeText(executable + QStringLiteral(".hang"), ""));
    // A QProcess of its own in place of run(), because the test needs the process number and has
    // to act while the application is running.
    QProcess watched;
    watched.setProcessEnvironment(m_environment);
    // The two options come in the other order than above, and both orders have to work.
    watched.start(tool("open"), {QStringLiteral("-W"), QStringLiteral("-n"), bundle});
    QVERIFY(watched.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(marker).size(), 1, 10000);
    // The application reports the very number of the process started as open, which a child
    // process could not do.
    QCOMPARE(markerLines(marker).first().section(u' ', 0, 0).toLongLong(), watched.processId());
    // Sends SIGTERM to that one process. The script would loop for ever, so finishing within the
    // time limit shows that the signal ended the application itself.
    watched.terminate();
    QVERIFY(watched.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestStandIns)
#include "tst_standins.moc"
