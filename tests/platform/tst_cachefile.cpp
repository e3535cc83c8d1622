#include "platform/CacheFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Names in the cache may have been replaced by another process of the same user.
class tst_CacheFile : public QObject
{
    Q_OBJECT

private slots:
    void writeReplacesAPlantedLinkInsteadOfWritingThroughIt();
    void writeLeavesNoTemporaryAndSetsTheMode();
    void writeFailsWithoutTouchingTheName();
    void readsOnlyARegularFileThatIsNoLink_data();
    void readsOnlyARegularFileThatIsNoLink();
    void readStopsAtTheCap();
};

void tst_CacheFile::writeReplacesAPlantedLinkInsteadOfWritingThroughIt()
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("Documents-file"));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's own");
    file.close();
    const QString name = dir.filePath(QStringLiteral("pending_cleanup.json"));
    QVERIFY(QFile::link(victim, name));

    QString error;
    QVERIFY2(CacheFile::writeReplacing(name, "{}", 0644, &error), qPrintable(error));

    QVERIFY(!QFileInfo(name).isSymLink());
    QByteArray written;
    QVERIFY(CacheFile::readRegularNoFollow(name, 100, &written));
    QCOMPARE(written, QByteArray("{}"));
    QFile untouched(victim);
    QVERIFY(untouched.open(QIODevice::ReadOnly));
    QCOMPARE(untouched.readAll(), QByteArray("the user's own"));
}

void tst_CacheFile::writeLeavesNoTemporaryAndSetsTheMode()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("apply_update.sh"));
    QVERIFY(CacheFile::writeReplacing(name, "#!/bin/bash\n", 0755));
    QVERIFY(CacheFile::writeReplacing(name, "#!/bin/bash\nexit 0\n", 0755));
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0755));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("apply_update.sh")});
}

void tst_CacheFile::writeFailsWithoutTouchingTheName()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("missing-folder/record"));
    QString error;
    QVERIFY(!CacheFile::writeReplacing(name, "x", 0644, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFileInfo::exists(name));
}

void tst_CacheFile::readsOnlyARegularFileThatIsNoLink_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("readable");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("link to a regular file") << "link" << false;
    QTest::newRow("folder") << "folder" << false;
    // A FIFO would hold an ordinary open for ever.
    QTest::newRow("fifo") << "fifo" << false;
    QTest::newRow("nothing") << "none" << false;
}

void tst_CacheFile::readsOnlyARegularFileThatIsNoLink()
{
    QFETCH(QString, kind);
    QFETCH(bool, readable);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content");
    file.close();
    const QString name = dir.filePath(QStringLiteral("name"));
    if (kind == u"file")
        QVERIFY(QFile::copy(target, name));
    else if (kind == u"link")
        QVERIFY(QFile::link(target, name));
    else if (kind == u"folder")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("name")));
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);

    QByteArray bytes;
    QCOMPARE(CacheFile::readRegularNoFollow(name, 100, &bytes), readable);
    QCOMPARE(bytes, readable ? QByteArray("content") : QByteArray());
}

void tst_CacheFile::readStopsAtTheCap()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("big"));
    QVERIFY(CacheFile::writeReplacing(name, QByteArray(5000, 'x')));
    QByteArray bytes;
    QVERIFY(CacheFile::readRegularNoFollow(name, 256, &bytes));
    QCOMPARE(bytes.size(), 256);
}

QTEST_GUILESS_MAIN(tst_CacheFile)
#include "tst_cachefile.moc"
