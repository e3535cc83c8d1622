/*
 * Runs ExportFile against real temporary folders and examines the outcome on disk: contents,
 * leftovers, permission bits and symbolic links. The small static helpers write files and read
 * device numbers and modes straight from the system. Each test builds its own folders, so the
 * tests share no state and may run in any order.
 */
#include "TestBytes.h"
#include "workbench/ExportFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The move of a finished export to the chosen place, on one file system and across two, and the
// private folder the engine writes into.
class TestExportFile : public QObject
{
    Q_OBJECT

    static QByteArray write(const QString &path, const QByteArray &bytes)
    {
        // The bytes come back unchanged so that a caller can create the file and keep the expected
        // contents in one expression. A failed open shows up only in the caller's later
        // comparisons.
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        return bytes;
    }

    static dev_t device(const QString &path)
    {
        // The device number tells file systems apart: a rename works only between paths on the
        // same one.
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : dev_t(-1);
    }

    static mode_t mode(const QString &path)
    {
        // lstat describes a link itself and not what it points to. Failure gives 0, which matches
        // none of the modes expected below.
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
    }

private slots:
    void moveIntoPlace_data()
    {
        QTest::addColumn<QString>("targetBase"); // "" = beside the source
        QTest::newRow("one file system") << "";
        QTest::newRow("across file systems") << "/dev/shm";
    }

    void moveIntoPlace()
    {
        QFETCH(QString, targetBase);
        QTemporaryDir sourceDir;
        QVERIFY(QDir().mkpath(QDir::tempPath()));
        std::unique_ptr<QTemporaryDir> targetDir = targetBase.isEmpty()
            ? std::make_unique<QTemporaryDir>()
            : std::make_unique<QTemporaryDir>(targetBase + QStringLiteral("/tst_exportfile-XXXXXX"));
        if (!targetDir->isValid())
            QSKIP("no folder on a second file system");
        // /dev/shm may share a file system with the temporary folder. The second row would then
        // repeat the first without reaching the case it is named for, so it is skipped.
        const bool across = device(sourceDir.path()) != device(targetDir->path());
        if (!targetBase.isEmpty() && !across)
            QSKIP("the second folder is on the same file system");

        const QString source = sourceDir.filePath(QStringLiteral("export"));
        ::chmod(QFile::encodeName(sourceDir.path()).constData(), 0700);
        // 3145745 bytes: several megabytes and not a round size, so a copy made in blocks has to
        // handle a short last one.
        const QByteArray bytes = write(source, randomBytes(3 * 1024 * 1024 + 17, 8));
        // The source is made 0600 so that the mode check at the end can tell a mode carried over
        // from the source from that of an ordinary new file.
        QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
        const QString target = targetDir->filePath(QStringLiteral("设计稿.zip"));
        write(target, "older file the user chose to replace");

        QVERIFY(ExportFile::moveIntoPlace(source, target));
        // Also shows that the older, shorter file at the target was replaced in full.
        QCOMPARE(readAll(target), bytes);
        QVERIFY(!QFileInfo::exists(source));
        // Nothing else beside it: no partial copy, no probe.
        QCOMPARE(QDir(targetDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("设计稿.zip")});
        QCOMPARE(QDir(sourceDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
        // The mode of any new file of the user's.
        const QString fresh = targetDir->filePath(QStringLiteral("fresh"));
        write(fresh, "x");
        // With a umask of 022, for example, both are 0644, while the source had 0600. The mask
        // removes the file type bits.
        QCOMPARE(mode(target) & 0777, mode(fresh) & 0777);
    }

    void linksAreNotFollowed()
    {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        write(victim, "keep");
        // A link at the target is replaced, not written through.
        const QString source = dir.filePath(QStringLiteral("export"));
        write(source, "export");
        const QString target = dir.filePath(QStringLiteral("chosen"));
        QVERIFY(QFile::link(victim, target));
        QVERIFY(ExportFile::moveIntoPlace(source, target));
        // Reading the target alone would not be enough: had the link been followed, it would also
        // give "export", with the victim overwritten.
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readAll(target), QByteArray("export"));
        QCOMPARE(readAll(victim), QByteArray("keep"));
        // A link as the source is refused.
        const QString linked = dir.filePath(QStringLiteral("linked"));
        QVERIFY(QFile::link(victim, linked));
        QVERIFY(!ExportFile::moveIntoPlace(linked, dir.filePath(QStringLiteral("other"))));
        // A refusal must leave nothing at the target, not even an empty file or a copy of the
        // link.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("other"))));
        QCOMPARE(readAll(victim), QByteArray("keep"));
    }

    void privateFolder()
    {
        QTemporaryDir dir;
        const QString parent = dir.filePath(QStringLiteral("exports"));
        QVERIFY(QDir().mkpath(parent));
        // The parent is deliberately opened to other users, so that the 0700 expected below can
        // only come from makePrivateFolder tightening a folder that already exists.
        QFile::setPermissions(parent, QFile::permissions(parent) | QFile::ReadOther | QFile::ExeOther);
        const QString first = ExportFile::makePrivateFolder(parent);
        const QString second = ExportFile::makePrivateFolder(parent);
        // Two calls with the same parent must give two folders, so one export does not land in
        // another's.
        QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);
        QCOMPARE(QFileInfo(first).absolutePath(), parent);
        // The mask 07777 takes in the set-id and sticky bits as well, so the mode has to be
        // exactly 0700.
        QCOMPARE(mode(parent) & 07777, mode_t(0700));
        QCOMPARE(mode(first) & 07777, mode_t(0700));
        // The parent replaced by a link: nothing is made through it.
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir(parent).removeRecursively());
        QVERIFY(QFile::link(elsewhere, parent));
        // An empty path is how makePrivateFolder reports failure; the folder behind the link must
        // also stay empty.
        QCOMPARE(ExportFile::makePrivateFolder(parent), QString());
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }
};

QTEST_MAIN(TestExportFile)
#include "tst_exportfile.moc"
