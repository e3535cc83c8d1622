#include "BundleFixture.h"
#include "update/ApplyScript.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace BundleFixture;

namespace {

enum class Image { WithApp, WithoutApp, NotAnImage };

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
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("startedLabel");

    QTest::newRow("replaces the bundle and starts it") << Image::WithApp << true << false << false << true << "new";
    QTest::newRow("installs where there was none") << Image::WithApp << false << false << false << true << "new";
    QTest::newRow("shell characters reach bash literally") << Image::WithApp << true << true << false << true << "new";
    QTest::newRow("attach fails") << Image::NotAnImage << true << false << false << false << "old";
    QTest::newRow("copy fails") << Image::WithApp << true << false << true << false << "old";
    QTest::newRow("image without an application") << Image::WithoutApp << true << false << false << true << "old";
}

void TestApplyScript::apply()
{
    QFETCH(Image, image);
    QFETCH(bool, targetExists);
    QFETCH(bool, shellCharacters);
    QFETCH(bool, copyFails);
    QFETCH(bool, succeeds);
    QFETCH(QString, startedLabel);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString base = shellCharacters ? work.filePath(QStringLiteral("dir $HOME `echo x` \"q\" \\b\nline")) : work.path();
    const QString dmg = base + (shellCharacters ? QStringLiteral("/Quelmari $(id) `x` \"q\" \\z.dmg") : QStringLiteral("/pkg.dmg"));
    const QString targetParent = base + (shellCharacters ? QStringLiteral("/Apps \" $ ` \\") : QStringLiteral("/Applications"));
    const QString target = targetParent + QStringLiteral("/Quelmari Design.app");
    const QString wrappers = work.filePath(QStringLiteral("wrappers"));
    const QString state = work.filePath(QStringLiteral("state"));
    const QString imageSource = work.filePath(QStringLiteral("image"));
    const QString marker = work.filePath(QStringLiteral("marker"));
    const QString hdiutilLog = work.filePath(QStringLiteral("hdiutil.log"));
    for (const QString &folder : {base, wrappers, state, imageSource})
        QVERIFY(QDir().mkpath(folder));
    if (targetExists)
        QVERIFY(makeBundle(targetParent, QStringLiteral("Quelmari Design.app"), QStringLiteral("old")));

    switch (image) {
    case Image::WithApp:
        QVERIFY(makeBundle(imageSource, QStringLiteral("Quelmari Design.app"), QStringLiteral("new")));
        QVERIFY(QFile::link(QStringLiteral("/Applications"), imageSource + QStringLiteral("/Applications")));
        QVERIFY(makeImage(imageSource, dmg));
        break;
    case Image::WithoutApp:
        QVERIFY(writeText(imageSource + QStringLiteral("/README.txt"), "nothing to install\n"));
        QVERIFY(makeImage(imageSource, dmg));
        break;
    case Image::NotAnImage:
        QVERIFY(writeText(dmg, "<html><body>Not Found</body></html>\n"));
        break;
    }

    // hdiutil is wrapped to learn the mount point; a failing ditto stands for a full disk.
    QVERIFY(writeText(wrappers + QStringLiteral("/hdiutil"),
                      "#!/bin/bash\nprintf '%s\\0' \"$@\" >>\"$QUELMARI_TEST_HDIUTIL_LOG\"\n"
                      "exec \"$QUELMARI_TEST_STANDINS/hdiutil\" \"$@\"\n", true));
    if (copyFails)
        QVERIFY(writeText(wrappers + QStringLiteral("/ditto"),
                          "#!/bin/bash\nmkdir -p \"$2/Contents\" && echo partial >\"$2/Contents/partial\"\nexit 1\n", true));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), wrappers + u':' + standInDir() + u':' + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("TMPDIR"), state);
    environment.insert(QStringLiteral("QUELMARI_TEST_MARKER"), marker);
    environment.insert(QStringLiteral("QUELMARI_TEST_HDIUTIL_LOG"), hdiutilLog);
    environment.insert(QStringLiteral("QUELMARI_TEST_STANDINS"), standInDir());

    // The old application: lives a little, notes when it leaves.
    const QString oldExit = work.filePath(QStringLiteral("old-exit"));
    QProcess old;
    old.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), QStringLiteral("sleep 0.5; date +%s%N >\"$0\""), oldExit});
    QVERIFY(old.waitForStarted());

    const QString scriptPath = work.filePath(QStringLiteral("apply_update.sh"));
    QSaveFile script(scriptPath);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(applyScriptText(old.processId(), dmg, target).toUtf8());
    QVERIFY(script.commit());
    // The record the updater left beside the script; it must not outlive a failed install.
    const QString record = work.filePath(QStringLiteral("pending_cleanup.json"));
    QVERIFY(writeText(record, "{}"));
    QProcess bash;
    bash.setProcessEnvironment(environment);
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start(QStringLiteral("/bin/bash"), {scriptPath});
    QVERIFY(old.waitForFinished(10000));
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitStatus(), QProcess::NormalExit);
    QVERIFY2((bash.exitCode() == 0) == succeeds, bash.readAll().constData());

    // Whatever is at the target is started, once, after the old process has gone.
    QTRY_COMPARE_WITH_TIMEOUT(markerLines(marker).size(), 1, 10000);
    const QStringList started = markerLines(marker).first().split(u' ');
    QCOMPARE(started.value(0), startedLabel);
    QFile oldExitFile(oldExit);
    QVERIFY(oldExitFile.open(QIODevice::ReadOnly));
    QVERIFY(started.value(1).toLongLong() > oldExitFile.readAll().trimmed().toLongLong());

    QCOMPARE(bundleLabel(target), startedLabel);
    QVERIFY(QFileInfo(target + QStringLiteral("/Contents/MacOS/QuelmariDesign")).isExecutable());
    QVERIFY(!QFile::exists(target + QStringLiteral("/Contents/partial")));
    // Nothing is left beside the target, of the image or of its mount.
    QCOMPARE(QDir(targetParent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Quelmari Design.app")});
    QFile log(hdiutilLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> arguments = log.readAll().split('\0');
    const qsizetype at = arguments.indexOf("-mountpoint");
    QVERIFY(at >= 0 && at + 1 < arguments.size());
    const QString mountPoint = QString::fromUtf8(arguments[at + 1]);
    QVERIFY(mountPoint.startsWith(QStringLiteral("/tmp/quelmari-update-")));
    QVERIFY2(!QFileInfo::exists(mountPoint), qPrintable(mountPoint));
    QVERIFY(arguments.contains("detach"));
    QVERIFY(QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()
            || QDir(state + QStringLiteral("/quelmari-hdiutil-") + QString::number(::getuid()))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(QFile::exists(dmg)); // the package stays for the cleanup after the relaunch
    QCOMPARE(QFile::exists(record), startedLabel == u"new");
}

QTEST_GUILESS_MAIN(TestApplyScript)
#include "tst_applyscript.moc"
