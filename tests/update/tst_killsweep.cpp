#include "ApplyScriptRun.h"
#include "BundleFixture.h"
#include "update/ApplyScript.h"
#include "update/BundleDelta.h"
#include "update/UpdateRecovery.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

using namespace BundleFixture;

namespace {

// One numbered moment of a run: before or after a call that changes the file system, or a start.
struct Moment
{
    long number = 0;
    QString program;
    QString call; // "renameat2:before", "execve", …
    QString path;

    // What the moment belongs to: the program started, or the program and its call.
    QString step() const
    {
        if (call == u"execve")
            return QStringLiteral("start ") + path.section(u'/', -1);
        return program + u' ' + call.section(u':', 0, 0);
    }
};

QList<Moment> readMoments(const QString &log, long *killedAt)
{
    QList<Moment> moments;
    *killedAt = 0;
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return moments;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == "kill")
            *killedAt = words[1].toLong();
        if (words.size() < 4)
            continue;
        moments.append({words[0].toLong(), QString::fromUtf8(words[1]), QString::fromUtf8(words[2]),
                        QString::fromUtf8(line.mid(words[0].size() + words[1].size() + words[2].size() + 3))});
    }
    return moments;
}

// Every entry below root with the content of each file: two bundles are the same or they are not.
QMap<QString, QByteArray> tree(const QString &root)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        entries.insert(path.mid(root.size()), it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("/"));
    }
    return entries;
}

bool groupAlive(pid_t group)
{
    QDirIterator procs(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (procs.hasNext()) {
        QFile stat(procs.next() + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(2).toLong() == group && fields.value(0) != "Z")
            return true;
    }
    return false;
}

// Removes a folder whatever its modes (an attached image is write-protected).
void removeAll(const QString &path)
{
    run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwx"), path});
    QDir(path).removeRecursively();
}

} // namespace

Q_DECLARE_METATYPE(BundleFixture::Start)

// The apply script, with the stand-ins and the exchange helper, killed with SIGKILL at moments
// spread over its whole run (every moment with QUELMARI_KILL_SWEEP=all). After each kill the
// target is a whole bundle, the old one or the new one, and once the next launch's recovery has
// run nothing of the update is left beside it. Once with a new version that starts, and once
// with one that exits at once, so that the wait for its mark and the way back are swept too; and
// both again in the mode for a bundle built from a delta, with no image.
class TestKillSweep : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killAtEachMoment_data();
    void killAtEachMoment();

private:
    struct Outcome
    {
        QList<Moment> moments;
        long killedAt = 0;
        QMap<QString, QByteArray> target;
        QStringList besideAfterRecovery;
        bool mountPointLeft = false; // one with the image's content: an attach was cut short
    };
    // With builtApp, the script's mode for a bundle built from a delta: that bundle is copied to
    // new.app in a staging folder beside the target first, as the application leaves it.
    bool runOnce(const QString &dmg, long killAt, Outcome *outcome, const QString &builtApp = {});

    QTemporaryDir m_fixture;
    QMap<QString, QByteArray> m_old;
    struct Package
    {
        QString dmg;
        QMap<QString, QByteArray> bundle;
        QString app; // the bundle the image holds, as a folder
    };
    QMap<BundleFixture::Start, Package> m_packages; // one for each way the new version starts
};

void TestKillSweep::initTestCase()
{
    QVERIFY(m_fixture.isValid());
    // One old bundle and one package of each kind for every run.
    const QString oldBundle = m_fixture.filePath(QStringLiteral("old/Quelmari Design.app"));
    for (const Start start : {Start::Confirms, Start::ExitsAtOnce}) {
        const QString name = QString::number(int(start));
        ApplyScriptRun fixture(m_fixture.filePath(name));
        fixture.target = oldBundle;
        QVERIFY(QDir().mkpath(fixture.work));
        if (start == Start::Confirms)
            QVERIFY(fixture.install());
        QVERIFY(fixture.addNewBundle(QStringLiteral("Quelmari Design.app"), start));
        QVERIFY(fixture.makePackage());
        m_packages[start] = {fixture.package, tree(fixture.image + QStringLiteral("/Quelmari Design.app")),
                             fixture.image + QStringLiteral("/Quelmari Design.app")};
    }
    m_old = tree(oldBundle);
    QVERIFY(m_old != m_packages[Start::Confirms].bundle);
    QVERIFY(m_old != m_packages[Start::ExitsAtOnce].bundle);
}

bool TestKillSweep::runOnce(const QString &dmg, long killAt, Outcome *outcome, const QString &builtApp)
{
    QTemporaryDir work;
    ApplyScriptRun apply(work.path());
    apply.package = dmg;
    const QString &target = apply.target;
    const QString apps = work.filePath(QStringLiteral("Applications"));
    QDir().mkpath(apps);
    QDir().mkpath(apply.state);
    if (run(QStringLiteral("cp"), {QStringLiteral("-a"), m_fixture.filePath(QStringLiteral("old/Quelmari Design.app")), target}) != 0
        || !QFile::copy(exchangeHelper(), work.filePath(QStringLiteral("quelmari-exchange"))))
        return false;
    // No such process: no wait. The mount points go to a folder of the run's own instead of /tmp,
    // where other tests count theirs.
    const QString mountParent = work.filePath(QStringLiteral("tmp"));
    QDir().mkpath(mountParent);
    QString built;
    if (!builtApp.isEmpty()) {
        const QString staging = apps + QStringLiteral("/.quelmari-update-Ab3xY9");
        built = staging + QStringLiteral("/new.app");
        if (!QDir().mkpath(staging) || run(QStringLiteral("cp"), {QStringLiteral("-a"), builtApp, built}) != 0)
            return false;
    }
    QString text = built.isEmpty()
        ? applyScriptText(2147483647, dmg, target, apply.packageSha256(), QString::fromLatin1(fixtureVersion), target).value()
        : applyScriptText(2147483647, QString(), target, QString::fromLatin1(BundleDelta::treeDigest(built).value_or(QByteArray()).toHex()),
                          QString::fromLatin1(fixtureVersion), target, defaultStartLimitSeconds, built).value();
    text.replace(QStringLiteral("mktemp -d /tmp/quelmari-update-"), QStringLiteral("mktemp -d \"") + mountParent + QStringLiteral("\"/quelmari-update-"));
    if (!apply.writeScript(text))
        return false;

    QProcessEnvironment environment = apply.environment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUELMARI_KILLPOINT_LIBRARY));
    environment.insert(QStringLiteral("QUELMARI_KILL_COUNTER"), work.filePath(QStringLiteral("counter")));
    environment.insert(QStringLiteral("QUELMARI_KILL_LOG"), work.filePath(QStringLiteral("moments")));
    environment.insert(QStringLiteral("QUELMARI_KILL_AT"), QString::number(killAt));
    QProcess bash;
    bash.setProcessEnvironment(environment);
    bash.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bash.setStandardOutputFile(QProcess::nullDevice());
    // A group of its own: the kill takes the script and every tool it has running, not the test.
    bash.setChildProcessModifier([] { ::setsid(); });
    const QStringList command = apply.command();
    bash.start(command.first(), command.mid(1));
    if (!bash.waitForStarted())
        return false;
    const pid_t group = pid_t(bash.processId());
    if (group <= 1 || !bash.waitForFinished(60000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (groupAlive(group) && !deadline.hasExpired())
        QTest::qWait(5);

    outcome->moments = readMoments(work.filePath(QStringLiteral("moments")), &outcome->killedAt);
    outcome->target = tree(target);
    // The next launch: what the kill left beside the bundle goes.
    UpdateRecovery::removeStagingFolders(target);
    outcome->besideAfterRecovery = QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // An empty mount point is what recovery removes (here without waiting for it to be old); one
    // with the image's content in it stays until it is detached.
    UpdateRecovery::removeEmptyMountPoints(mountParent, 0);
    const QStringList mounts = QDir(mountParent).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    outcome->mountPointLeft = !mounts.isEmpty();
    removeAll(mountParent);
    removeAll(apps);
    return true;
}

void TestKillSweep::killAtEachMoment_data()
{
    QTest::addColumn<Start>("newStart");
    QTest::addColumn<QStringList>("steps"); // to be hit beside those of every run
    QTest::addColumn<QString>("file");      // a file of the cache root whose writing is to be hit
    QTest::addColumn<bool>("built");        // a bundle built from a delta, no image
    QTest::newRow("new version starts") << Start::Confirms << QStringList() << "launch_confirmed" << false;
    // Its mark never comes: the script records why, exchanges the old bundle back and starts it.
    QTest::newRow("new version exits at once")
        << Start::ExitsAtOnce << QStringList{QStringLiteral("mktemp open"), QStringLiteral("mv rename")}
        << "install_failure" << false;
    QTest::newRow("built from a delta, new version starts") << Start::Confirms << QStringList() << "launch_confirmed" << true;
    QTest::newRow("built from a delta, new version exits at once")
        << Start::ExitsAtOnce << QStringList{QStringLiteral("mktemp open"), QStringLiteral("mv rename")}
        << "install_failure" << true;
}

void TestKillSweep::killAtEachMoment()
{
    QFETCH(Start, newStart);
    QFETCH(QStringList, steps);
    QFETCH(QString, file);
    QFETCH(bool, built);
    const Package &package = m_packages[newStart];
    const QMap<QString, QByteArray> &newBundle = package.bundle;
    const QMap<QString, QByteArray> &uninterrupted = newStart == Start::Confirms ? newBundle : m_old;
    const auto runOnce = [&](long killAt, Outcome *outcome) {
        return this->runOnce(package.dmg, killAt, outcome, built ? package.app : QString());
    };

    // A whole run first, never killed: the moments there are to kill at.
    Outcome whole;
    QVERIFY(runOnce(0, &whole));
    QCOMPARE(whole.killedAt, 0L);
    QCOMPARE(whole.target, uninterrupted);
    QCOMPARE(whole.besideAfterRecovery, QStringList{QStringLiteral("Quelmari Design.app")});
    QVERIFY(!whole.mountPointLeft);
    const long count = whole.moments.isEmpty() ? 0 : whole.moments.last().number;
    QVERIFY(count > 20);

    // Spread: the first and the last moment of every step, and moments evenly between.
    QList<long> points;
    if (qEnvironmentVariable("QUELMARI_KILL_SWEEP") == u"all") {
        for (long n = 1; n <= count; ++n)
            points.append(n);
    } else {
        QMap<QString, QPair<long, long>> steps;
        for (const Moment &moment : std::as_const(whole.moments)) {
            auto &range = steps[moment.step()];
            range.first = range.first ? range.first : moment.number;
            range.second = moment.number;
        }
        QSet<long> chosen;
        for (const auto &range : std::as_const(steps))
            chosen << range.first << range.second;
        for (long n = 1; n <= count; n += std::max(1L, count / 40))
            chosen << n;
        points = QList<long>(chosen.begin(), chosen.end());
        std::sort(points.begin(), points.end());
    }

    QMap<QString, int> hitSteps;
    QSet<QString> hitPaths;
    int oldAtTarget = 0;
    int newAtTarget = 0;
    for (const long n : std::as_const(points)) {
        Outcome outcome;
        QVERIFY(runOnce(n, &outcome));
        const QString where = QStringLiteral("killed at moment %1 of %2").arg(n).arg(count);
        QVERIFY2(outcome.killedAt == n,
                 qPrintable(where + QStringLiteral(": never reached; the run ended after ")
                            + QString::number(outcome.moments.isEmpty() ? 0 : outcome.moments.last().number)
                            + QStringLiteral(" at ") + (outcome.moments.isEmpty() ? QString() : outcome.moments.last().step())));
        const Moment &moment = whole.moments.value(n - 1);
        ++hitSteps[moment.step()];
        hitPaths.insert(moment.path);
        QVERIFY2(outcome.target == m_old || outcome.target == newBundle,
                 qPrintable(where + QStringLiteral(" (") + moment.step() + QStringLiteral(" ") + moment.path
                            + QStringLiteral("): the target is no whole bundle")));
        (outcome.target == m_old ? oldAtTarget : newAtTarget)++;
        QVERIFY2(outcome.besideAfterRecovery == QStringList{QStringLiteral("Quelmari Design.app")},
                 qPrintable(where + QStringLiteral(": left beside the target: ") + outcome.besideAfterRecovery.join(u',')));
    }

    // Every step of the script was hit: attach, copy, exchange, detach, the removal of the
    // staging folder, the relaunch, the start of the new version and its mark.
    const QStringList hit = hitSteps.keys();
    for (const char *step : {"start xattr", "start quelmari-exchange", "quelmari-exchange renameat2", "start open",
                             "rm unlinkat", "start setsid"})
        steps.append(QString::fromLatin1(step));
    // The image's steps; a built bundle has none of them.
    if (!built) {
        for (const char *step : {"mktemp mkdir", "start hdiutil", "bsdtar ", "start ditto", "cp ", "find unlinkat"})
            steps.append(QString::fromLatin1(step));
    }
    QVERIFY2(std::any_of(hitPaths.begin(), hitPaths.end(), [&](const QString &path) { return path.endsWith(u'/' + file); }),
             qPrintable(file + QStringLiteral(" never written at a kill")));
    for (const QString &step : std::as_const(steps)) {
        const auto matches = [&step](const QString &key) { return key.startsWith(step); };
        QVERIFY2(std::any_of(hit.begin(), hit.end(), matches), qPrintable(step + QStringLiteral(" not hit; hit: ") + hit.join(u',')));
    }
    qInfo().noquote() << points.size() << "kills of" << count << "moments;" << oldAtTarget << "left the old bundle,"
                      << newAtTarget << "the new one; steps hit:" << QStringList(hitSteps.keys()).join(QStringLiteral(", "));
}

QTEST_GUILESS_MAIN(TestKillSweep)
#include "tst_killsweep.moc"
