#include "ApplyScriptRun.h"
#include "BundleFixture.h"
#include "platform/PlatformPaths.h"
#include "update/ApplyScript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace BundleFixture;

namespace {

// What happens to the folder that holds the target while the script runs.
enum class Folder {
    Writable,
    UnwritableFromTheStart, // before anything is staged beside the target
    UnwritableAfterCopy,    // once the new bundle is copied, before the old one is moved aside
    UnwritableMidSwap,      // two renames: the old bundle is aside, the new one not yet in its place
    NewBundleRefused,       // two renames: the new bundle cannot move in; the old one can move back
    ExchangeRefused,        // the exchange itself fails (not for want of support)
    CopyFailsAtTheEnd,      // everything copied, then the copy reports failure
};

// What the image holds besides the application.
enum class Layout {
    Plain,
    UnreadableSiblings, // the hidden folders of an HFS+ volume, unreadable, beside the application
    ReadOnlyApp,        // the application's folders are mode 0555
};

bool writeText(const QString &path, const QByteArray &text, bool executable = false)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return !executable || QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeOther);
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Hands a tree to nobody, so that a folder's mode binds a script run as nobody.
bool giveToNobody(const QString &root)
{
    return BundleFixture::run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), root}) == 0;
}

} // namespace

Q_DECLARE_METATYPE(Folder)
Q_DECLARE_METATYPE(Layout)

// The apply script against a target folder that stops taking entries at each step, and against
// names with line feeds where a shell or a line-based tool could split them. The user is never
// left without the application: the old one stays, or comes back, and is started.
class TestApplyScriptFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void apply_data();
    void apply();
};

void TestApplyScriptFaults::initTestCase()
{
    for (const char *tool : {"bash", "bsdtar", "xorriso", "setsid", "setpriv", "chown", "localedef"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QFAIL(qPrintable(QStringLiteral("missing tool: ") + QString::fromLatin1(tool)));
    }
}

void TestApplyScriptFaults::apply_data()
{
    QTest::addColumn<Folder>("folder");
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<QString>("targetFolder"); // below the work folder
    QTest::addColumn<QString>("imageApp");     // the application's name inside the image
    QTest::addColumn<QString>("imageDecoy");   // a plain file beside it in the image, or none
    QTest::addColumn<QString>("package");      // the package's file name
    QTest::addColumn<QString>("started");      // label of the bundle started afterwards
    QTest::addColumn<QString>("atTarget");     // label of the bundle at the target; empty: none
    QTest::addColumn<QString>("locale");       // bash's locale, made here; empty: the test's own

    const QString app = QStringLiteral("Quelmari Design.app");
    const QString apps = QStringLiteral("Applications");
    const QString dmg = QStringLiteral("pkg.dmg");
    const Layout plain = Layout::Plain;
    QTest::newRow("folder unwritable from the start") << Folder::UnwritableFromTheStart << plain << apps << app << QString() << dmg
                                                      << "old" << "old" << "";
    QTest::newRow("folder unwritable after the copy") << Folder::UnwritableAfterCopy << plain << apps << app << QString() << dmg
                                                      << "old" << "old" << "";
    // Nothing can be put back at the target: the old bundle is kept beside it and started there.
    QTest::newRow("folder unwritable in the middle of the swap") << Folder::UnwritableMidSwap << plain << apps << app << QString()
                                                                 << dmg << "old" << "" << "";
    QTest::newRow("new bundle refused, old one put back") << Folder::NewBundleRefused << plain << apps << app << QString() << dmg
                                                          << "old" << "old" << "";
    QTest::newRow("exchange refused") << Folder::ExchangeRefused << plain << apps << app << QString() << dmg << "old" << "old" << "";
    QTest::newRow("unreadable folders beside the image's application") << Folder::Writable << Layout::UnreadableSiblings << apps
                                                                        << app << QString() << dmg << "new" << "new" << "";
    QTest::newRow("read-only application folder in the image") << Folder::Writable << Layout::ReadOnlyApp << apps << app
                                                               << QString() << dmg << "new" << "new" << "";
    QTest::newRow("read-only folders, copy fails at the end") << Folder::CopyFailsAtTheEnd << Layout::ReadOnlyApp << apps << app
                                                             << QString() << dmg << "old" << "old" << "";
    QTest::newRow("target folder name ends in a line feed") << Folder::Writable << plain << QStringLiteral("Apps\n") << app
                                                            << QString() << dmg << "new" << "new" << "";
    QTest::newRow("line feed in the image's application name") << Folder::Writable << plain << apps
                                                               << QStringLiteral("Quelmari\nDesign.app")
                                                               << QStringLiteral("Quelmari") << dmg << "new" << "new" << "";
    QTest::newRow("package name ends in a line feed") << Folder::Writable << plain << apps << app << QString()
                                                      << QStringLiteral("Quelmari Design 1.1.0.dmg\n") << "new" << "new" << "";
    // There the last byte of 新 and the backslash before $ would read as one character.
    QTest::newRow("shell characters after Chinese ones, read in GBK")
        << Folder::Writable << plain << QStringLiteral("应用程序 $HOME") << app << QString()
        << QStringLiteral("更新$(true)新`true`新\"q\"新\\.dmg") << "new" << "new" << "zh_CN.GBK";
}

void TestApplyScriptFaults::apply()
{
    QFETCH(Folder, folder);
    QFETCH(Layout, layout);
    QFETCH(QString, targetFolder);
    QFETCH(QString, imageApp);
    QFETCH(QString, imageDecoy);
    QFETCH(QString, package);
    QFETCH(QString, started);
    QFETCH(QString, atTarget);
    QFETCH(QString, locale);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    ApplyScriptRun run(work.path());
    const QString parent = work.filePath(targetFolder);
    run.target = parent + QStringLiteral("/Quelmari Design.app");
    run.package = work.filePath(package);
    run.wrappers = work.filePath(QStringLiteral("wrappers"));
    const QString &target = run.target;
    const QString &dmg = run.package;
    const QString &image = run.image;
    const QString &wrappers = run.wrappers;
    const QString &state = run.state;
    const QString &marker = run.marker;
    QVERIFY(QDir().mkpath(parent));
    QVERIFY(run.makeFolders());
    QVERIFY(run.install());
    QVERIFY(run.addNewBundle(imageApp));
    if (!imageDecoy.isEmpty())
        QVERIFY(writeText(image + u'/' + imageDecoy, "a plain file named like the first line\n"));
    const QStringList hiddenFolders{QStringLiteral(".Trashes"), QStringLiteral(".fseventsd"), QStringLiteral(".Spotlight-V100"),
                                    QStringLiteral(".TemporaryItems"), QStringLiteral(".DocumentRevisions-V100")};
    if (layout == Layout::UnreadableSiblings) {
        for (const QString &hidden : hiddenFolders) {
            QVERIFY(QDir().mkpath(image + u'/' + hidden + QStringLiteral("/inside")));
            QVERIFY(::chmod(QFile::encodeName(image + u'/' + hidden).constData(), 01333) == 0); // d-wx-wx-wt
        }
    }
    if (layout == Layout::ReadOnlyApp) {
        for (const QString &folder : {QStringLiteral("/Contents/MacOS"), QStringLiteral("/Contents/Resources"),
                                      QStringLiteral("/Contents"), QString()})
            QVERIFY(::chmod(QFile::encodeName(image + u'/' + imageApp + folder).constData(), 0555) == 0);
    }
    QVERIFY(run.makePackage());

    // The folder is made to refuse by its mode, at the step the row names; the stand-ins and
    // the script then run as nobody, whom modes bind (root they do not).
    const QString hdiutilLog = work.filePath(QStringLiteral("state/hdiutil.log"));
    QVERIFY(writeText(wrappers + QStringLiteral("/hdiutil"),
                      "#!/bin/bash\nprintf '%s\\0' \"$@\" >>\"$QUELMARI_TEST_STATE/hdiutil.log\"\n"
                      "exec \"$QUELMARI_TEST_STANDINS/hdiutil\" \"$@\"\n", true));
    if (folder == Folder::UnwritableAfterCopy)
        QVERIFY(writeText(wrappers + QStringLiteral("/ditto"),
                          "#!/bin/bash\n\"$QUELMARI_TEST_STANDINS/ditto\" \"$@\" || exit\n"
                          "chmod a-w \"$QUELMARI_TEST_TARGET_FOLDER\"\n", true));
    if (folder == Folder::CopyFailsAtTheEnd)
        QVERIFY(writeText(wrappers + QStringLiteral("/ditto"),
                          "#!/bin/bash\n\"$QUELMARI_TEST_STANDINS/ditto\" \"$@\"\nexit 1\n", true));
    if (folder == Folder::NewBundleRefused)
        QVERIFY(writeText(wrappers + QStringLiteral("/mv"),
                          "#!/bin/bash\ncase \"$1\" in */new.app) echo \"mv: $1: Permission denied\" >&2; exit 1 ;; esac\n"
                          "exec /bin/mv \"$@\"\n", true));
    if (folder == Folder::UnwritableMidSwap)
        QVERIFY(writeText(wrappers + QStringLiteral("/mv"),
                          "#!/bin/bash\n/bin/mv \"$@\"; status=$?\n"
                          // The first move of a bundle: the old one steps aside (marks are no bundles).
                          "if [[ $2 == *.app ]] && [ ! -e \"$QUELMARI_TEST_STATE/mv-once\" ]; then\n"
                          "  : >\"$QUELMARI_TEST_STATE/mv-once\"; chmod a-w \"$QUELMARI_TEST_TARGET_FOLDER\"\nfi\n"
                          "exit $status\n", true));
    if (folder == Folder::UnwritableFromTheStart)
        QVERIFY(QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));

    // The old application has already gone.
    QProcess old;
    old.start(QStringLiteral("true"));
    QVERIFY(old.waitForStarted());
    const qint64 oldPid = old.processId();
    QVERIFY(old.waitForFinished());
    QVERIFY(run.writeScript(applyScriptText(oldPid, dmg, target, run.packageSha256(), QString::fromLatin1(fixtureVersion), target).value()));
    // The helper beside the script; the two-rename rows have a file system that cannot exchange.
    const bool twoRenames = folder == Folder::UnwritableMidSwap || folder == Folder::NewBundleRefused;
    const QString helper = work.filePath(QStringLiteral("quelmari-exchange"));
    if (folder == Folder::ExchangeRefused || twoRenames) {
        QVERIFY(writeText(helper, folder == Folder::ExchangeRefused
                                      ? "#!/bin/bash\necho 'quelmari-exchange: Permission denied' >&2\nexit 1\n"
                                      : "#!/bin/bash\necho 'quelmari-exchange: Invalid argument' >&2\nexit 2\n", true));
    } else {
        QVERIFY(QFile::copy(exchangeHelper(), helper));
    }

    QProcessEnvironment environment = run.environment();
    environment.insert(QStringLiteral("QUELMARI_TEST_STATE"), state);
    environment.insert(QStringLiteral("QUELMARI_TEST_TARGET_FOLDER"), parent);
    if (!locale.isEmpty()) {
        const QString locales = work.filePath(QStringLiteral("locales"));
        QVERIFY(QDir().mkpath(locales));
        QByteArray why;
        if (BundleFixture::run(QStringLiteral("localedef"), {QStringLiteral("-i"), locale.section(u'.', 0, 0), QStringLiteral("-f"),
                                              locale.section(u'.', 1), locales + u'/' + locale},
                QProcessEnvironment::systemEnvironment(), 60000, &why) != 0)
            QFAIL(qPrintable(QStringLiteral("localedef cannot make ") + locale + QStringLiteral(": ") + QString::fromLocal8Bit(why)));
        environment.insert(QStringLiteral("LOCPATH"), locales);
        environment.insert(QStringLiteral("LC_ALL"), locale);
    }
    QStringList arguments = run.command();
    QString program = arguments.takeFirst();
    if (PlatformPaths::runningAsRoot()) {
        QVERIFY(giveToNobody(work.path()));
        arguments = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                QStringLiteral("--clear-groups"), program} + arguments;
        program = QStringLiteral("setpriv");
    }
    QByteArray output;
    const int status = BundleFixture::run(program, arguments, environment, 30000, &output);
    QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(status >= 0, output.constData());
    qInfo() << "exit" << status << output.trimmed();

    // One application was started, after the script had done all it could.
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(marker).size(), 1, 10000);
    QCOMPARE(markerLines(marker).first().section(u' ', 0, 0), started);
    QCOMPARE(bundleLabel(target), atTarget);

    QStringList beside = entriesOf(parent);
    if (atTarget.isEmpty()) {
        // The old bundle, whole, in the one staging folder beside the missing target.
        QCOMPARE(beside.size(), 1);
        QVERIFY(beside.first().startsWith(QStringLiteral(".quelmari-update-")));
        const QString kept = parent + u'/' + beside.first() + QStringLiteral("/old.app");
        QCOMPARE(bundleLabel(kept), QStringLiteral("old"));
        QVERIFY(QFileInfo(kept + QStringLiteral("/Contents/MacOS/QuelmariDesign")).isExecutable());
    } else {
        QVERIFY(QFileInfo(target + QStringLiteral("/Contents/MacOS/QuelmariDesign")).isExecutable());
        // A folder that refused the removal may keep the emptied staging folder; nothing else.
        beside.removeOne(QStringLiteral("Quelmari Design.app"));
        for (const QString &left : std::as_const(beside)) {
            QVERIFY2(folder == Folder::UnwritableAfterCopy && left.startsWith(QStringLiteral(".quelmari-update-")),
                     qPrintable(left));
            QCOMPARE(entriesOf(parent + u'/' + left), QStringList());
        }
    }
    // No folder of its own made anywhere else (a line feed cut off a name, for instance).
    QStringList expectedWork{QStringLiteral("apply_update.sh"), QStringLiteral("image"), QStringLiteral("marker"),
                             QStringLiteral("quelmari-exchange"), QStringLiteral("state"), QStringLiteral("wrappers"),
                             targetFolder, package};
    if (started == u"old")
        expectedWork.append(QStringLiteral("install_failure")); // why, for the version that starts again
    expectedWork.append(QStringLiteral("launch_confirmed")); // the mark of the version that started
    if (!locale.isEmpty())
        expectedWork.append(QStringLiteral("locales"));
    expectedWork.sort();
    QCOMPARE(entriesOf(work.path()), expectedWork);
    // The image is detached and its mount point gone.
    QFile log(hdiutilLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> calls = log.readAll().split('\0');
    const qsizetype at = calls.indexOf("-mountpoint");
    QVERIFY(at >= 0 && at + 1 < calls.size());
    QVERIFY(calls.contains("detach"));
    QVERIFY2(!QFileInfo::exists(QString::fromUtf8(calls[at + 1])), calls[at + 1].constData());
    // The stand-in keeps no record outside the mount point, which is gone.
    QCOMPARE(QDir(state).entryList({QStringLiteral("quelmari-hdiutil-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestApplyScriptFaults)
#include "tst_applyscriptfaults.moc"
