#include "TestBytes.h"
#include "FileFlags.h"
#include "TestHttpServer.h"
#include "TestPlatform.h"
#include "TestTrash.h"
#include "UpdaterRig.h"
#include "cleanup/InstallerCleanupManager.h"
#include "platform/PlatformPaths.h"
#include "ui/UpdateProgressWindowController.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <functional>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace RigData;

namespace {

const QString packageName = QStringLiteral("QuelmariDesign-1.1.0.dmg");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The application's folders, with no volumes to detach: only the Trash is under test.
InstallerCleanupEnvironment withoutVolumes()
{
    InstallerCleanupEnvironment environment = InstallerCleanupEnvironment::platform();
    environment.volumesDir.clear();
    environment.hdiutilPath.clear();
    return environment;
}

enum class CacheFault {
    UpdatesUnwritable,  // the updates folder takes no new file
    UpdatesPlainFile,   // a plain file where the updates folder belongs
    CacheRootPlainFile, // a plain file where the cache root belongs
    FolderAtPackage,    // a folder with content where the package is to be stored
};

} // namespace

Q_DECLARE_METATYPE(CacheFault)

// A cache that cannot be written, a file-size limit met halfway, folders that are plain files,
// and a Trash that refuses. The application keeps running and says what it is meant to say.
class TestDiskFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cacheCannotTakeThePackage_data();
    void cacheCannotTakeThePackage();
    void fileSizeLimitDuringTheDownload_data();
    void fileSizeLimitDuringTheDownload();
    void cleanupWithFoldersThatAreFiles_data();
    void cleanupWithFoldersThatAreFiles();
    void trashRefuses_data();
    void trashRefuses();

private:
    ReleaseArtifact artifact(const QByteArray &body) const
    {
        return ReleaseArtifact{m_server.url(QStringLiteral("/pkg.dmg")).toString(), packageName, body.size(),
                               sha256Hex(body), std::nullopt};
    }
    // The next download with everything in order: the updater was left able to go on.
    bool downloadSucceeds(UpdaterRig &rig)
    {
        const QByteArray body = randomBytes(50'000, 99);
        m_server.setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
        const int before = rig.scriptStarts;
        rig.updater.startDownload(QStringLiteral("1.1.0"), artifact(body));
        QDeadlineTimer deadline(15000);
        while (rig.scriptStarts == before && !deadline.hasExpired())
            QTest::qWait(10);
        return rig.scriptStarts == before + 1 && readAll(AppConfig::updatesDir() + u'/' + packageName) == body;
    }

    TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_workingDir;
    QString m_oldWorkingDir;
};

void TestDiskFaults::init()
{
    // Nothing goes into the working directory instead of the Trash: it must stay empty.
    m_oldWorkingDir = QDir::currentPath();
    m_workingDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(m_workingDir->path()));
}

void TestDiskFaults::cleanup()
{
    QDir::setCurrent(m_oldWorkingDir);
    QCOMPARE(QDir(m_workingDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestDiskFaults::cacheCannotTakeThePackage_data()
{
    QTest::addColumn<CacheFault>("fault");
    QTest::newRow("updates folder takes no file") << CacheFault::UpdatesUnwritable;
    QTest::newRow("updates folder is a plain file") << CacheFault::UpdatesPlainFile;
    QTest::newRow("cache root is a plain file") << CacheFault::CacheRootPlainFile;
    QTest::newRow("a folder in the package's place") << CacheFault::FolderAtPackage;
}

void TestDiskFaults::cacheCannotTakeThePackage()
{
    QFETCH(CacheFault, fault);
    UpdaterRig rig;
    const QString root = AppConfig::cacheRoot();
    const QString updates = root + QStringLiteral("/updates");
    QString blocker; // the user's file or folder that is in the way; it must come through untouched
    std::function<void()> undo = [] {};
    switch (fault) {
    case CacheFault::UpdatesUnwritable:
        QVERIFY(QDir().mkpath(updates));
        undo = refuseNewEntries(updates);
        if (!undo)
            QSKIP("neither the folder's mode nor the immutable flag can hold this folder here");
        break;
    case CacheFault::UpdatesPlainFile:
        blocker = updates;
        QVERIFY(writeFile(blocker, "not a folder"));
        undo = [blocker] { QFile::remove(blocker); };
        break;
    case CacheFault::CacheRootPlainFile:
        QVERIFY(QDir(root).removeRecursively());
        blocker = root;
        QVERIFY(writeFile(blocker, "not a folder"));
        undo = [blocker] { QFile::remove(blocker); };
        break;
    case CacheFault::FolderAtPackage:
        blocker = updates + u'/' + packageName + QStringLiteral("/keep.txt");
        QVERIFY(writeFile(blocker, "the user's"));
        undo = [updates] { QDir(updates + u'/' + packageName).removeRecursively(); };
        break;
    }
    auto guard = qScopeGuard([&] { undo(); });

    const QByteArray body = randomBytes(200'000, 31);
    m_server.setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
    rig.alerts.enqueue(AlertFirstButtonReturn);
    rig.updater.startDownload(QStringLiteral("1.1.0"), artifact(body));
    QVERIFY(rig.alerts.waitForAlerts(1));
    const AlertRequest &shown = rig.alerts.shown().first();
    QCOMPARE(shown.messageText, QStringLiteral("保存更新包失败"));
    QVERIFY(!shown.informativeText.isEmpty());
    qInfo() << "described as" << shown.informativeText;
    QVERIFY(!rig.panel()->window()->isVisible());
    QCOMPARE(rig.scriptStarts, 0);
    QVERIFY(!QFile::exists(root + QStringLiteral("/pending_cleanup.json")));
    QVERIFY(!QFile::exists(root + QStringLiteral("/apply_update.sh")));
    if (!blocker.isEmpty())
        QCOMPARE(readAll(blocker), fault == CacheFault::FolderAtPackage ? QByteArray("the user's") : QByteArray("not a folder"));
    // A verified package that cannot take its name stays as the partial file, complete: the
    // next download only verifies it again.
    if (fault == CacheFault::UpdatesUnwritable || fault == CacheFault::FolderAtPackage)
        QCOMPARE(QDir(updates).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 fault == CacheFault::FolderAtPackage
                     ? (QStringList{QStringLiteral(".package.partial"), QStringLiteral(".package.partial.json"), packageName})
                     : QStringList());

    // Once the way is clear, the same updater downloads and installs.
    guard.dismiss();
    undo();
    QVERIFY(downloadSucceeds(rig));
    QVERIFY_NO_UNEXPECTED_ALERTS(rig.alerts);
}

void TestDiskFaults::fileSizeLimitDuringTheDownload_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::newRow("256 KiB") << qint64(256 * 1024);
    // Below any piece the network hands on: the limit cuts the very first write short.
    QTest::newRow("4 KiB, inside the first write") << qint64(4 * 1024);
}

void TestDiskFaults::fileSizeLimitDuringTheDownload()
{
    QFETCH(qint64, limit);
    UpdaterRig rig;
    const QByteArray body = randomBytes(2'000'000, 32);
    m_server.setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));

    // For the download only: files of this process stop growing at the limit, and the signal
    // that would end the process is ignored, so the write fails with EFBIG instead.
    rlimit before{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    limited.rlim_cur = rlim_t(limit);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
    });

    rig.alerts.enqueue(AlertFirstButtonReturn);
    rig.updater.startDownload(QStringLiteral("1.1.0"), artifact(body));
    QVERIFY(rig.alerts.waitForAlerts(1));
    restore.dismiss();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    const AlertRequest &shown = rig.alerts.shown().first();
    QCOMPARE(shown.messageText, QStringLiteral("下载更新失败"));
    QVERIFY(!shown.informativeText.isEmpty());
    qInfo() << "described as" << shown.informativeText;
    QVERIFY(!rig.panel()->window()->isVisible());
    // What was written before the disk refused stays, to be resumed.
    QCOMPARE(UpdaterRig::cacheEntries(), (QStringList{QStringLiteral("updates"), QStringLiteral("updates/.package.partial"),
                                                      QStringLiteral("updates/.package.partial.json")}));
    QCOMPARE(QFileInfo(AppConfig::updatesDir() + QStringLiteral("/.package.partial")).size(), limit);
    QCOMPARE(rig.scriptStarts, 0);

    QVERIFY(downloadSucceeds(rig));
    QVERIFY_NO_UNEXPECTED_ALERTS(rig.alerts);
}

void TestDiskFaults::cleanupWithFoldersThatAreFiles_data()
{
    QTest::addColumn<bool>("downloadsIsFile"); // else the cache root is
    QTest::newRow("Downloads is a plain file") << true;
    QTest::newRow("cache root is a plain file") << false;
}

void TestDiskFaults::cleanupWithFoldersThatAreFiles()
{
    QFETCH(bool, downloadsIsFile);
    UpdaterRig rig; // only for its home, settings and alerts
    const QString downloads = rig.home->downloads();
    const QString root = AppConfig::cacheRoot();
    const QString image = downloadsIsFile ? QString(root + QStringLiteral("/updates/") + packageName)
                                          : QString(downloads + QStringLiteral("/Quelmari-Design-1.1.0.dmg"));
    QVERIFY(writeFile(image, "image"));
    const QString blocker = downloadsIsFile ? downloads : root;
    QVERIFY(QDir(blocker).removeRecursively());
    QVERIFY(writeFile(blocker, "not a folder"));
    QDir().mkpath(rig.home->path() + QStringLiteral("/.local/share"));
    InstallerCleanupManager manager(rig.alerts, rig.settings, withoutVolumes());

    // At launch no record can be read; the Downloads image is offered where Downloads is a folder.
    if (!downloadsIsFile)
        rig.alerts.enqueue(AlertFirstButtonReturn);
    manager.checkAfterLaunch(nullptr);
    if (downloadsIsFile) {
        QVERIFY(rig.alerts.shown().isEmpty());
        // Manual cleanup offers what it can find: the image in the update cache.
        rig.alerts.enqueue(AlertFirstButtonReturn);
        manager.manualCleanup(nullptr);
    }
    QCOMPARE(rig.alerts.shown().size(), 1);
    QCOMPARE(rig.alerts.shown().first().messageText,
             downloadsIsFile ? QStringLiteral("清理 Quelmari Design 安装包") : QStringLiteral("检测到已下载的安装包"));
    QVERIFY(rig.alerts.shown().first().informativeText.contains(QStringLiteral("• ") + QFileInfo(image).fileName() + u'\n'));
    QVERIFY(!QFile::exists(image));
    QVERIFY(QFile::exists(rig.home->trashFiles() + u'/' + QFileInfo(image).fileName()));

    // With nothing left the notice says so; the file in the way is untouched throughout.
    rig.alerts.enqueue(AlertFirstButtonReturn);
    manager.manualCleanup(nullptr);
    QCOMPARE(rig.alerts.shown().size(), 2);
    QCOMPARE(rig.alerts.shown().last().messageText, QStringLiteral("没有需要清理的安装包"));
    QCOMPARE(readAll(blocker), QByteArray("not a folder"));
    QVERIFY_NO_UNEXPECTED_ALERTS(rig.alerts);
}

void TestDiskFaults::trashRefuses_data()
{
    QTest::addColumn<QString>("inTheWay"); // below the data folder; "<name>/" holds a folder
    QTest::addColumn<bool>("unwritable");  // that folder then takes no new entry
    // Linux: that Trash is the one there is, and nothing is moved. macOS trashes into ~/.Trash
    // through NSFileManager and never reads the data folder: the images go there, and what is in
    // the way stays.
    QTest::addColumn<bool>("trashed");
    const bool elsewhere = TestPlatform::isMacOS;
    QTest::newRow("Trash is a plain file") << "Trash" << false << elsewhere;
    QTest::newRow("Trash/files is a plain file") << "Trash/files" << false << elsewhere;
    QTest::newRow("Trash/info is a plain file") << "Trash/info" << false << elsewhere;
    QTest::newRow("Trash/info takes no new file") << "Trash/info/" << true << elsewhere;
    QTest::newRow("the data folder is a plain file") << "" << false << elsewhere;
}

void TestDiskFaults::trashRefuses()
{
    QFETCH(QString, inTheWay);
    QFETCH(bool, unwritable);
    QFETCH(bool, trashed);
    UpdaterRig rig;
    const QString data = rig.home->path() + QStringLiteral("/.local/share");
    const QStringList images{rig.home->downloads() + QStringLiteral("/quelmari-design-1.0.dmg"),
                             AppConfig::updatesDir() + u'/' + packageName};
    for (const QString &image : images)
        QVERIFY(writeFile(image, "image"));
    std::function<void()> undo = [] {};
    if (inTheWay.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(data + u'/' + inTheWay));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/Trash/files")));
        if (unwritable) {
            undo = refuseNewEntries(data + u'/' + inTheWay);
            if (!undo)
                QSKIP("neither the folder's mode nor the immutable flag can hold this folder here");
        }
    } else {
        QVERIFY(writeFile(inTheWay.isEmpty() ? data : data + u'/' + inTheWay, "in the way"));
    }
    const auto guard = qScopeGuard([&] { undo(); });

    // Manual cleanup comes back, and every image is still where it was: none went anywhere else
    // (on macOS: each is in its Trash).
    InstallerCleanupManager manager(rig.alerts, rig.settings, withoutVolumes());
    rig.alerts.enqueue(AlertFirstButtonReturn);
    manager.manualCleanup(nullptr);
    QCOMPARE(rig.alerts.shown().size(), 1);
    for (const QString &image : images) {
        QCOMPARE(QFile::exists(image), !trashed);
        if (trashed)
            QCOMPARE(readAll(TestTrash::filesDir(rig.home->path()) + u'/' + QFileInfo(image).fileName()), QByteArray("image"));
        else
            QCOMPARE(readAll(image), QByteArray("image"));
    }
    QCOMPARE(TestTrash::entries(rig.home->path()).size(), trashed ? images.size() : 0);
    if (!inTheWay.endsWith(u'/'))
        QCOMPARE(readAll(inTheWay.isEmpty() ? data : data + u'/' + inTheWay), QByteArray("in the way"));
    QVERIFY_NO_UNEXPECTED_ALERTS(rig.alerts);
}

QTEST_MAIN(TestDiskFaults)
#include "tst_diskfaults.moc"
