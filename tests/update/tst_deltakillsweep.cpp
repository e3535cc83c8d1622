// The building of a bundle from a delta stopped by SIGKILL at every moment it changes the file
// system, as a power cut or a forced quit would stop it: the installed bundle is as it was, and
// the next launch's recovery leaves nothing beside it, without following a link planted in what
// the kill left. Linux only: a preloaded counter of system calls.
#include "DeltaFixture.h"
#include "update/UpdateRecovery.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

using namespace DeltaFixture;

namespace {

const QString bundleName = QStringLiteral("Quelmari Design.app");

long lastMoment(const QString &log, long *killedAt)
{
    *killedAt = 0;
    long last = 0;
    for (const QByteArray &line : readFile(log).split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == "kill")
            *killedAt = words[1].toLong();
        else if (words.size() >= 4)
            last = std::max(last, words[0].toLong());
    }
    return last;
}

bool groupAlive(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

} // namespace

class TestDeltaKillSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killAtEveryMomentOfTheBuilding();

private:
    struct Outcome
    {
        int exitCode = -1;
        long moments = 0;
        long killedAt = 0;
        QMap<QString, QByteArray> installed;
        QMap<QString, QByteArray> built; // what a whole build made
        QStringList besideAfterRecovery;
        bool outsideIntact = false;
    };
    bool runOnce(long killAt, Outcome *outcome);

    QTemporaryDir m_fixture;
    QString m_old;
    QString m_delta;
    QMap<QString, QByteArray> m_oldTree;
    QMap<QString, QByteArray> m_newTree;
};

void TestDeltaKillSweep::initTestCase()
{
    QVERIFY(m_fixture.isValid());
    m_old = m_fixture.filePath(QStringLiteral("old/") + bundleName);
    const QString newer = m_fixture.filePath(QStringLiteral("new/") + bundleName);
    QVERIFY(makeVersion(m_old, QStringLiteral("1.0.0"), false));
    QVERIFY(makeVersion(newer, QStringLiteral("2.0.0"), true));
    // A read-only folder, as bundles may carry: the build sets its mode last, recovery must undo it.
    QVERIFY(writeFile(newer + QStringLiteral("/Contents/Resources/sealed/inside.txt"), "kept\n"));
    QVERIFY(QFile::setPermissions(newer + QStringLiteral("/Contents/Resources/sealed"),
                                  QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    m_delta = m_fixture.filePath(QStringLiteral("delta"));
    QVERIFY(BundleDelta::create(m_old, newer, m_delta).ok);
    m_oldTree = tree(m_old);
    m_newTree = tree(newer);
    QFile::setPermissions(newer + QStringLiteral("/Contents/Resources/sealed"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

bool TestDeltaKillSweep::runOnce(long killAt, Outcome *outcome)
{
    QTemporaryDir work;
    const QString apps = work.filePath(QStringLiteral("Applications"));
    const QString installed = apps + u'/' + bundleName;
    QDir().mkpath(apps);
    if (BundleFixture::run(QStringLiteral("cp"), {QStringLiteral("-a"), m_old, installed}) != 0)
        return false;
    // What a link planted in a half-built folder would lead recovery to.
    const QString outside = work.filePath(QStringLiteral("outside"));
    if (!writeFile(outside + QStringLiteral("/precious.txt"), "mine\n"))
        return false;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUELMARI_KILLPOINT_LIBRARY));
    environment.insert(QStringLiteral("QUELMARI_KILL_COUNTER"), work.filePath(QStringLiteral("counter")));
    environment.insert(QStringLiteral("QUELMARI_KILL_LOG"), work.filePath(QStringLiteral("moments")));
    environment.insert(QStringLiteral("QUELMARI_KILL_AT"), QString::number(killAt));
    QProcess build;
    build.setProcessEnvironment(environment);
    build.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    build.setStandardOutputFile(QProcess::nullDevice());
    build.setChildProcessModifier([] { ::setsid(); });
    build.start(QStringLiteral(QUELMARI_DELTA_BUILD), {installed, m_delta, QStringLiteral("2.0.0")});
    if (!build.waitForStarted())
        return false;
    const pid_t group = pid_t(build.processId());
    if (group <= 1 || !build.waitForFinished(60000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (groupAlive(group) && !deadline.hasExpired())
        QTest::qWait(5);
    outcome->exitCode = build.exitStatus() == QProcess::NormalExit ? build.exitCode() : -1;
    outcome->moments = lastMoment(work.filePath(QStringLiteral("moments")), &outcome->killedAt);
    outcome->installed = tree(installed);

    const QStringList left = beside(installed);
    if (outcome->exitCode == 0 && left.size() == 1)
        outcome->built = tree(apps + u'/' + left.first() + QStringLiteral("/new.app"));
    // Links into what the kill left, in the staging folder and in the bundle half-built there.
    for (const QString &name : left) {
        const QString staging = apps + u'/' + name;
        QFile::link(outside, staging + QStringLiteral("/link"));
        if (QFileInfo(staging + QStringLiteral("/new.app/Contents")).isDir())
            QFile::link(outside, staging + QStringLiteral("/new.app/Contents/link"));
    }
    // The next launch.
    UpdateRecovery::removeStagingFolders(installed);
    outcome->besideAfterRecovery = beside(installed);
    outcome->outsideIntact = readFile(outside + QStringLiteral("/precious.txt")) == "mine\n";
    BundleFixture::run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), work.path()});
    return true;
}

void TestDeltaKillSweep::killAtEveryMomentOfTheBuilding()
{
    // A whole build first, never killed: the moments there are to kill at.
    Outcome whole;
    QVERIFY(runOnce(0, &whole));
    QCOMPARE(whole.exitCode, 0);
    QCOMPARE(whole.killedAt, 0L);
    QCOMPARE(whole.installed, m_oldTree);
    QCOMPARE(whole.built, m_newTree);
    QVERIFY(whole.besideAfterRecovery.isEmpty());
    QVERIFY(whole.outsideIntact);
    QVERIFY(whole.moments > 20);
    qInfo("%ld moments", whole.moments);

    for (long n = 1; n <= whole.moments; ++n) {
        Outcome outcome;
        QVERIFY(runOnce(n, &outcome));
        const QString where = QStringLiteral("killed at moment %1 of %2").arg(n).arg(whole.moments);
        QVERIFY2(outcome.killedAt == n, qPrintable(where + QStringLiteral(": never reached")));
        QVERIFY2(outcome.installed == m_oldTree, qPrintable(where + QStringLiteral(": the installed bundle changed")));
        QVERIFY2(outcome.besideAfterRecovery.isEmpty(),
                 qPrintable(where + QStringLiteral(": left beside the bundle: ") + outcome.besideAfterRecovery.join(u',')));
        QVERIFY2(outcome.outsideIntact, qPrintable(where + QStringLiteral(": recovery followed a link")));
    }
}

QTEST_GUILESS_MAIN(TestDeltaKillSweep)
#include "tst_deltakillsweep.moc"
