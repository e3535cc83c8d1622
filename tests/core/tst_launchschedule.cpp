/*
 * Runs LaunchSchedule in real time and checks the order of its two tasks, their earliest start and
 * that they are dropped with their owner. The tasks start from the event loop, so the tests keep
 * it turning with QTRY macros or qWait.
 */
#include "core/LaunchSchedule.h"

#include <QElapsedTimer>
#include <QTest>

class TestLaunchSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanupBeforeUpdate();
    void skippedOnceOwnerIsGone();
};

void TestLaunchSchedule::cleanupBeforeUpdate()
{
    QObject owner;
    QStringList ran;
    // The -1 cannot pass the delay checks below unless a task has stored its time.
    qint64 cleanupAt = -1, updateAt = -1;
    QElapsedTimer clock;
    clock.start();
    LaunchSchedule::schedule(
        &owner, [&] { ran << QStringLiteral("cleanup"); cleanupAt = clock.elapsed(); },
        [&] { ran << QStringLiteral("update"); updateAt = clock.elapsed(); });
    QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 2, 10000);
    QCOMPARE(ran, (QStringList{QStringLiteral("cleanup"), QStringLiteral("update")}));
    // Never early; the upper side is left to the benchmark, not asserted here.
    QVERIFY(cleanupAt >= LaunchSchedule::cleanupDelayMs);
    QVERIFY(updateAt >= LaunchSchedule::updateDelayMs);
}

void TestLaunchSchedule::skippedOnceOwnerIsGone()
{
    auto *owner = new QObject;
    bool cleanupRan = false, updateRan = false;
    LaunchSchedule::schedule(owner, [&] { cleanupRan = true; }, [&] { updateRan = true; });
    QTRY_VERIFY_WITH_TIMEOUT(cleanupRan, 10000);
    delete owner; // gone between the two tasks
    // Waits for the rest of the update delay plus 500 ms, so a task still pending would have run
    // by now.
    QTest::qWait(LaunchSchedule::updateDelayMs - LaunchSchedule::cleanupDelayMs + 500);
    QVERIFY(!updateRan);

    bool anyRan = false;
    auto *early = new QObject;
    LaunchSchedule::schedule(early, [&] { anyRan = true; }, [&] { anyRan = true; });
    // Deleted before the event loop turns, so neither task may run.
    delete early;
    QTest::qWait(LaunchSchedule::updateDelayMs + 300);
    QVERIFY(!anyRan);
}

QTEST_GUILESS_MAIN(TestLaunchSchedule)
#include "tst_launchschedule.moc"
