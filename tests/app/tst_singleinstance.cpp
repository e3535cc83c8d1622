#include "IsolatedHome.h"
#include "TestBytes.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "app/SingleInstance.h"
#include "core/AppConfig.h"

#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using Claim = SingleInstance::Claim;

namespace {

// A first start that runs: its SingleInstance on a thread with an event loop of its own, so it
// answers while the test's thread waits in claim().
class RunningFirst
{
public:
    explicit RunningFirst(const QString &folder)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, folder] {
                m_instance = std::make_unique<SingleInstance>(folder);
                QObject::connect(m_instance.get(), &SingleInstance::raiseRequested, [this] { ++raises; });
                claimed = m_instance->claim();
            },
            Qt::BlockingQueuedConnection);
    }
    ~RunningFirst()
    {
        QMetaObject::invokeMethod(&m_context, [this] { m_instance.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    void release()
    {
        QMetaObject::invokeMethod(&m_context, [this] { m_instance->release(); }, Qt::BlockingQueuedConnection);
    }

    Claim claimed = Claim::NoAnswer;
    std::atomic_int raises{0};

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<SingleInstance> m_instance;
};

// A later start on another thread, while this one goes on answering.
Claim claimElsewhere(const QString &folder)
{
    std::atomic_bool done{false};
    Claim result = Claim::NoAnswer;
    std::thread later([&] {
        SingleInstance instance(folder);
        result = instance.claim();
        done = true;
    });
    (void)QTest::qWaitFor([&] { return done.load(); }, 30000); // the join waits in any case
    later.join();
    return result;
}

// A lock file as QLockFile writes it, naming another process.
bool writeLockOf(const QString &lockPath, qint64 pid, const QString &scratch)
{
    QLockFile sample(scratch);
    if (!sample.tryLock(0))
        return false;
    QFile written(scratch);
    if (!written.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines = written.readAll().split('\n');
    sample.unlock();
    lines[0] = QByteArray::number(pid);
    lines[1] = "QuelmariDesign";
    QFile lock(lockPath);
    return lock.open(QIODevice::WriteOnly) && lock.write(lines.join('\n')) > 0;
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void claim_data();
    void claim();
    void laterStartAfterTheFirstHasGone();
    void lockGoesJustBeforeTheScriptStarts_data();
    void lockGoesJustBeforeTheScriptStarts();
};

void TestSingleInstance::claim_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<Claim>("expected");
    QTest::addColumn<int>("raises");

    QTest::newRow("no lock") << "nothing" << Claim::First << 0;
    QTest::newRow("running first start") << "running" << Claim::ShownRunning << 1;
    QTest::newRow("holder has gone") << "gone" << Claim::First << 0;
    QTest::newRow("holder's pid is another program now") << "reused" << Claim::First << 0;
    QTest::newRow("holder released before the apply script") << "released" << Claim::First << 0;
    QTest::newRow("holder alive, never answers") << "mute" << Claim::NoAnswer << 0;
    QTest::newRow("cache cannot take a lock") << "unwritable" << Claim::Unguarded << 0;
}

void TestSingleInstance::claim()
{
    QFETCH(QString, before);
    QFETCH(Claim, expected);
    QFETCH(int, raises);

    QTemporaryDir dir;
    QString folder = dir.path();
    const QString lockPath = folder + QStringLiteral("/instance.lock");
    std::unique_ptr<RunningFirst> first;
    QLockFile mute(lockPath);
    QProcess other;
    if (before == u"running" || before == u"released") {
        first = std::make_unique<RunningFirst>(folder);
        QCOMPARE(first->claimed, Claim::First);
        if (before == u"released")
            first->release();
    } else if (before == u"gone") {
        QProcess ended;
        ended.start(QStringLiteral("true"));
        QVERIFY(ended.waitForFinished());
        QVERIFY(writeLockOf(lockPath, ended.processId() ? ended.processId() : 999'999, dir.filePath(QStringLiteral("s"))));
    } else if (before == u"reused") {
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        QVERIFY(writeLockOf(lockPath, other.processId(), dir.filePath(QStringLiteral("s"))));
    } else if (before == u"mute") {
        QVERIFY(mute.tryLock(0)); // held by this live process, and nothing listens
    } else if (before == u"unwritable") {
        // A file where the folder should be: refused as root too.
        folder = dir.filePath(QStringLiteral("file"));
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    SingleInstance later(folder);
    QCOMPARE(later.claim(std::chrono::milliseconds(before == u"mute" ? 600 : 10'000)), expected);
    QCOMPARE(later.holds(), expected == Claim::First);
    if (first)
        QTRY_COMPARE(first->raises.load(), raises);
    if (expected == Claim::First) {
        // It is the one that answers now.
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(lock.readLine().trimmed().toLongLong(), QCoreApplication::applicationPid());
        QSignalSpy raised(&later, &SingleInstance::raiseRequested);
        QCOMPARE(claimElsewhere(folder), Claim::ShownRunning);
        QVERIFY(raised.count() == 1 || raised.wait(5000));
    }
    if (other.state() != QProcess::NotRunning) {
        other.kill();
        other.waitForFinished();
    }
}

// A first start killed outright leaves its lock file and its socket behind.
void TestSingleInstance::laterStartAfterTheFirstHasGone()
{
    QTemporaryDir dir;
    QVERIFY(writeLockOf(dir.filePath(QStringLiteral("instance.lock")), 999'999'999, dir.filePath(QStringLiteral("s"))));
    QFile leftSocket(dir.filePath(QStringLiteral("instance.socket")));
    QVERIFY(leftSocket.open(QIODevice::WriteOnly));
    leftSocket.close();
    SingleInstance later(dir.path());
    QCOMPARE(later.claim(std::chrono::milliseconds(3000)), Claim::First);
    QCOMPARE(claimElsewhere(dir.path()), Claim::ShownRunning);
}

void TestSingleInstance::lockGoesJustBeforeTheScriptStarts_data()
{
    QTest::addColumn<bool>("bashStarts");
    QTest::newRow("bash starts") << true;
    QTest::newRow("bash cannot be started") << false;
}

// The version the apply script starts finds the lock free; should bash not start, the running
// version holds it again.
void TestSingleInstance::lockGoesJustBeforeTheScriptStarts()
{
    QFETCH(bool, bashStarts);
    TestHttpServer server;
    UpdaterRig rig(server.url(QStringLiteral("/releases/latest.json")));
    SingleInstance instance(AppConfig::cacheRoot());
    QCOMPARE(instance.claim(), Claim::First);
    QStringList seen;
    rig.updater.setScriptStartObserver([&](bool starting) {
        seen << (starting ? QStringLiteral("release") : QStringLiteral("reclaim"));
        if (starting)
            instance.release();
        else
            instance.reclaim();
    });
    rig.updater.setScriptStarter([&](const QString &, const QStringList &, const QProcessEnvironment &, QString *error, qint64 *) {
        // What the relaunched version does first, at the moment bash would start.
        SingleInstance relaunched(AppConfig::cacheRoot());
        seen << (relaunched.claim(std::chrono::milliseconds(0)) == Claim::First ? QStringLiteral("script: lock free")
                                                                                 : QStringLiteral("script: refused"));
        if (!bashStarts)
            *error = QStringLiteral("boom");
        return bashStarts;
    });
    rig.updater.setApplicationTerminator([&] { seen << QStringLiteral("quit"); });
    rig.alerts.enqueue(AlertFirstButtonReturn);

    const QByteArray body = randomBytes(10'000, 3);
    server.setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
    rig.updater.startDownload(QStringLiteral("2.0.0"), ReleaseArtifact{server.url(QStringLiteral("/pkg.dmg")).toString(),
                                                                       QStringLiteral("QuelmariDesign-2.0.0.dmg"),
                                                                       body.size(), sha256Hex(body), std::nullopt});
    const QStringList expected = bashStarts
        ? QStringList{QStringLiteral("release"), QStringLiteral("script: lock free"), QStringLiteral("quit")}
        : QStringList{QStringLiteral("release"), QStringLiteral("script: lock free"), QStringLiteral("reclaim")};
    QTRY_COMPARE_WITH_TIMEOUT(seen, expected, 30000);
    QCOMPARE(instance.holds(), !bashStarts);
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
