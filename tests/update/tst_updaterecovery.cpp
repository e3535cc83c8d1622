#include "BundleFixture.h"
#include "update/InstallPreparation.h"
#include "update/UpdateRecovery.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

using namespace BundleFixture;

namespace {

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

bool age(const QString &path, int seconds)
{
    const time_t then = ::time(nullptr) - seconds;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

// What a killed update leaves is cleared at the next launch, and nothing else is touched.
class TestUpdateRecovery : public QObject
{
    Q_OBJECT

private slots:
    void stagingFoldersBesideTheBundleGo();
    void bundleStartedFromAStagingFolderKeepsIt();
    void onlyOldEmptyMountPointsGo();
    void abandonedPackageFoldersGo();
    void targetFolderThatTakesNothing_data();
    void targetFolderThatTakesNothing();
};

void TestUpdateRecovery::stagingFoldersBesideTheBundleGo()
{
    QTemporaryDir work;
    const QString apps = work.filePath(QStringLiteral("Applications"));
    QVERIFY(makeBundle(apps, QStringLiteral("Quelmari Design.app"), QStringLiteral("new")));
    // Killed after the exchange: the whole old bundle, with an image's read-only folders.
    const QString afterSwap = apps + QStringLiteral("/.quelmari-update-Ab12Cd");
    QVERIFY(makeBundle(afterSwap, QStringLiteral("new.app"), QStringLiteral("old")));
    for (const char *folder : {"/new.app/Contents/MacOS", "/new.app/Contents", "/new.app"})
        QVERIFY(::chmod(QFile::encodeName(afterSwap + QString::fromLatin1(folder)).constData(), 0555) == 0);
    // Killed in the copy: part of a bundle, with a framework's links (one of them to a folder
    // outside, as a copy of a bundle can carry).
    const QString inCopy = apps + QStringLiteral("/.quelmari-update-Ef34Gh");
    const QString framework = inCopy + QStringLiteral("/new.app/Contents/Frameworks/Engine.framework");
    QVERIFY(QDir().mkpath(framework + QStringLiteral("/Versions/A/Resources")));
    QVERIFY(writeText(framework + QStringLiteral("/Versions/A/Resources/engine.dat"), "engine"));
    QVERIFY(QFile::link(QStringLiteral("A"), framework + QStringLiteral("/Versions/Current")));
    QVERIFY(QFile::link(QStringLiteral("Versions/Current/Resources"), framework + QStringLiteral("/Resources")));
    // Neighbours that are not the script's staging folders.
    const QString outside = work.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(writeText(outside + QStringLiteral("/keep.txt"), "mine"));
    QVERIFY(QFile::link(outside, inCopy + QStringLiteral("/new.app/Contents/Shared")));
    QVERIFY(QFile::link(outside, apps + QStringLiteral("/.quelmari-update-link")));
    QVERIFY(writeText(apps + QStringLiteral("/.quelmari-update-notes"), "a file, not a folder"));
    QVERIFY(QDir().mkpath(apps + QStringLiteral("/.quelmari-settings")));
    QVERIFY(makeBundle(apps, QStringLiteral("Other.app"), QStringLiteral("other")));

    QCOMPARE(UpdateRecovery::removeStagingFolders(apps + QStringLiteral("/Quelmari Design.app")), 2);
    QCOMPARE(entriesOf(apps), (QStringList{QStringLiteral(".quelmari-settings"), QStringLiteral(".quelmari-update-link"),
                                           QStringLiteral(".quelmari-update-notes"), QStringLiteral("Other.app"),
                                           QStringLiteral("Quelmari Design.app")}));
    QCOMPARE(bundleLabel(apps + QStringLiteral("/Quelmari Design.app")), QStringLiteral("new"));
    QCOMPARE(entriesOf(outside), QStringList{QStringLiteral("keep.txt")});
    QCOMPARE(UpdateRecovery::removeStagingFolders(apps + QStringLiteral("/Quelmari Design.app")), 0);
}

void TestUpdateRecovery::bundleStartedFromAStagingFolderKeepsIt()
{
    // The folder would not take the old bundle back, so it runs from the staging folder.
    QTemporaryDir work;
    const QString staging = work.filePath(QStringLiteral("Applications/.quelmari-update-Ab12Cd"));
    QVERIFY(makeBundle(staging, QStringLiteral("old.app"), QStringLiteral("old")));
    QCOMPARE(UpdateRecovery::removeStagingFolders(staging + QStringLiteral("/old.app")), 0);
    // Seen from the target's place, it is one: the running bundle is not inside it.
    QVERIFY(makeBundle(work.filePath(QStringLiteral("Applications")), QStringLiteral("Quelmari Design.app"), QStringLiteral("new")));
    QCOMPARE(UpdateRecovery::removeStagingFolders(staging + QStringLiteral("/old.app")), 0);
    QCOMPARE(bundleLabel(staging + QStringLiteral("/old.app")), QStringLiteral("old"));
}

void TestUpdateRecovery::onlyOldEmptyMountPointsGo()
{
    QTemporaryDir tmp;
    const auto folder = [&](const QString &name) { return tmp.filePath(name); };
    for (const char *name : {"quelmari-update-old", "quelmari-update-fresh", "quelmari-update-full", "other-update-old"})
        QVERIFY(QDir().mkpath(folder(QString::fromLatin1(name))));
    QVERIFY(writeText(folder(QStringLiteral("quelmari-update-full/Quelmari Design.app")), "attached"));
    QVERIFY(writeText(folder(QStringLiteral("quelmari-update-file")), "not a folder"));
    for (const char *name : {"quelmari-update-old", "quelmari-update-full", "other-update-old", "quelmari-update-file"})
        QVERIFY(age(folder(QString::fromLatin1(name)), 3600));

    // One that a running update made a moment ago stays: it waits for its old process first.
    QCOMPARE(UpdateRecovery::removeEmptyMountPoints(tmp.path()), 1);
    QCOMPARE(entriesOf(tmp.path()), (QStringList{QStringLiteral("other-update-old"), QStringLiteral("quelmari-update-file"),
                                                 QStringLiteral("quelmari-update-fresh"), QStringLiteral("quelmari-update-full")}));
    QCOMPARE(entriesOf(folder(QStringLiteral("quelmari-update-full"))), QStringList{QStringLiteral("Quelmari Design.app")});
}

void TestUpdateRecovery::abandonedPackageFoldersGo()
{
    QTemporaryDir cache;
    const QString other = cache.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(cache.filePath(QStringLiteral("package-Ab3xY9"))) && QDir().mkpath(other));
    QFile package(cache.filePath(QStringLiteral("package-Ab3xY9/pkg.dmg")));
    QVERIFY(package.open(QIODevice::WriteOnly) && package.write("image") == 5);
    package.close();
    QVERIFY(::chmod(QFile::encodeName(cache.filePath(QStringLiteral("package-Ab3xY9"))).constData(), 0500) == 0);
    QVERIFY(QFile::link(other, cache.filePath(QStringLiteral("package-Zz9zZ9")))); // a link is not followed
    QVERIFY(QDir().mkpath(cache.filePath(QStringLiteral("package-long-name")))); // not one the updater makes
    QVERIFY(QDir().mkpath(cache.filePath(QStringLiteral("updates"))));

    QCOMPARE(UpdateRecovery::removePackageFolders(cache.path()), 1);
    QCOMPARE(QDir(cache.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("elsewhere"), QStringLiteral("package-long-name"), QStringLiteral("package-Zz9zZ9"),
                          QStringLiteral("updates")}));
    QVERIFY(QDir(other).exists());
}

void TestUpdateRecovery::targetFolderThatTakesNothing_data()
{
    QTest::addColumn<QString>("target");   // below the work folder
    QTest::addColumn<QString>("refusing"); // the folder said to refuse it, below the work folder; empty: none

    QTest::newRow("its folder exists") << "Applications/Quelmari Design.app" << "";
    QTest::newRow("its folder is made") << "home/Applications/Quelmari Design.app" << "";
    QTest::newRow("under a file") << "file/Applications/Quelmari Design.app" << "file";
}

void TestUpdateRecovery::targetFolderThatTakesNothing()
{
    QFETCH(QString, target);
    QFETCH(QString, refusing);
    QTemporaryDir work;
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("Applications"))));
    QFile file(work.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(InstallPreparation::unwritableTargetFolder(work.filePath(target)),
             refusing.isEmpty() ? QString() : work.filePath(refusing));
}

QTEST_GUILESS_MAIN(TestUpdateRecovery)
#include "tst_updaterecovery.moc"
