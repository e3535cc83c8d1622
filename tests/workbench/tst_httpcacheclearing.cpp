#include "workbench/HttpCacheClearing.h"

#include <QtTest>

namespace {

void writeFile(const QString &path, const QByteArray &bytes = "entry")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// The folder layout is the engine's disk cache: Cache_Data/<16 hex>_<stream> beside index files.
class TestHttpCacheClearing : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString data() const { return m_dir.filePath(QStringLiteral("Cache/Cache_Data")); }

private slots:
    void init()
    {
        QDir(m_dir.filePath(QStringLiteral("Cache"))).removeRecursively();
        writeFile(data() + QStringLiteral("/3cfaace705f10882_0"));
        writeFile(data() + QStringLiteral("/3cfaace705f10882_s"));
        writeFile(data() + QStringLiteral("/77d4d463c671d995_0"));
        writeFile(data() + QStringLiteral("/index"));
        writeFile(data() + QStringLiteral("/index-dir/the-real-index"));
    }

    void entriesLeaveTheIndexOut()
    {
        const auto snapshot = HttpCacheClearing::entries(m_dir.filePath(QStringLiteral("Cache")));
        QStringList names;
        for (const QString &path : snapshot.keys())
            names.append(QFileInfo(path).fileName());
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("3cfaace705f10882_0"), QStringLiteral("3cfaace705f10882_s"),
                                     QStringLiteral("77d4d463c671d995_0")}));
    }

    void clearedWhenEveryOldEntryIsGoneOrReplaced()
    {
        const QString folder = m_dir.filePath(QStringLiteral("Cache"));
        const auto before = HttpCacheClearing::entries(folder);
        QVERIFY(!HttpCacheClearing::cleared(before, HttpCacheClearing::entries(folder)));

        QFile::remove(data() + QStringLiteral("/3cfaace705f10882_0"));
        QFile::remove(data() + QStringLiteral("/3cfaace705f10882_s"));
        QVERIFY(!HttpCacheClearing::cleared(before, HttpCacheClearing::entries(folder)));

        // The page fetched the same resource again after the clearing: a new file of the same
        // name and size, which the file system may well give the freed inode number.
        QFile::remove(data() + QStringLiteral("/77d4d463c671d995_0"));
        writeFile(data() + QStringLiteral("/77d4d463c671d995_0"), "fresh");
        writeFile(data() + QStringLiteral("/0123456789abcdef_0"));
        QVERIFY(HttpCacheClearing::cleared(before, HttpCacheClearing::entries(folder)));
        QVERIFY(HttpCacheClearing::cleared({}, HttpCacheClearing::entries(folder)));
    }

    void entryRewrittenInPlaceCountsAsReplaced()
    {
        // The same inode for certain, the same size, and as like as not the same time tick.
        const QString folder = m_dir.filePath(QStringLiteral("Cache"));
        QDir(data()).removeRecursively();
        const QByteArray header = QByteArray(6000, 'h') + "response-time=1";
        writeFile(data() + QStringLiteral("/77d4d463c671d995_0"), header);
        const auto before = HttpCacheClearing::entries(folder);
        QFile entry(data() + QStringLiteral("/77d4d463c671d995_0"));
        QVERIFY(entry.open(QIODevice::ReadWrite));
        QVERIFY(entry.seek(header.size() - 1));
        entry.write("2");
        entry.close();
        const auto now = HttpCacheClearing::entries(folder);
        QCOMPARE(now.value(now.keys().value(0)).inode, before.value(before.keys().value(0)).inode);
        QVERIFY(HttpCacheClearing::cleared(before, now));
        QVERIFY(!HttpCacheClearing::cleared(now, HttpCacheClearing::entries(folder)));
    }

    void doneComesOnceTheEntriesHaveGone()
    {
        const QString folder = m_dir.filePath(QStringLiteral("Cache"));
        QObject context;
        int done = 0;
        int doneBeforeRemoval = -1;
        bool goneWhenDone = false;
        // The engine removes the files some time after it was asked. What "done" said until
        // then is taken at that moment, not after a guessed wait, so a loaded machine cannot
        // make the check pass or fail by luck.
        const auto clear = [this, &context, &done, &doneBeforeRemoval] {
            QTimer::singleShot(400, &context, [this, &done, &doneBeforeRemoval] {
                doneBeforeRemoval = done;
                QDir(data()).removeRecursively();
            });
        };
        HttpCacheClearing::clearAndWait(folder, clear, &context, [&] {
            ++done;
            goneWhenDone = !QFile::exists(data() + QStringLiteral("/3cfaace705f10882_0"));
        });
        QTRY_COMPARE(done, 1);
        QCOMPARE(doneBeforeRemoval, 0);
        QVERIFY(goneWhenDone);
        QTest::qWait(200);
        QCOMPARE(done, 1);
    }

    void doneComesAtOnceForAnEmptyCache()
    {
        QDir(data()).removeRecursively();
        QObject context;
        int done = 0;
        HttpCacheClearing::clearAndWait(m_dir.filePath(QStringLiteral("Cache")), [] {}, &context, [&] { ++done; });
        QTRY_COMPARE(done, 1);
    }
};

QTEST_GUILESS_MAIN(TestHttpCacheClearing)
#include "tst_httpcacheclearing.moc"
