#include "app/LaunchSchedule.h"
#include "core/Alert.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

class TestLaunchSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanupBeforeUpdate();
    void skippedOnceOwnerIsGone();
    void updateOfferWaitsForTheCleanupPrompt();
};

namespace {

// Alerts that stay up for a while in a modal loop of their own, as a person's answer takes; it
// records each alert that opened while another was still up.
class LingeringAlerts final : public AlertPresenter
{
public:
    explicit LingeringAlerts(int upMs) : m_upMs(upMs) {}
    AlertResponse run(const AlertRequest &request) override
    {
        opened << request.messageText;
        if (m_open > 0)
            openedInsideAnother << request.messageText;
        ++m_open;
        QEventLoop loop;
        QTimer::singleShot(m_upMs, &loop, &QEventLoop::quit);
        loop.exec();
        --m_open;
        closed << request.messageText;
        return {};
    }
    QStringList opened, closed, openedInsideAnother;

private:
    const int m_upMs;
    int m_open = 0;
};

} // namespace

void TestLaunchSchedule::cleanupBeforeUpdate()
{
    QObject owner;
    QStringList ran;
    qint64 cleanupAt = -1, updateAt = -1, cleanupDueAt = -1, updateDueAt = -1;
    QElapsedTimer clock;
    clock.start();
    LaunchSchedule::schedule(
        &owner, [&] { ran << QStringLiteral("cleanup"); cleanupAt = clock.elapsed(); },
        [&] { ran << QStringLiteral("update"); updateAt = clock.elapsed(); });
    // The test's own timers at 1.2 s and 3.0 s, on the same event loop: a loaded machine delays
    // them as much as the tasks, so each task must come right after its own.
    QTimer::singleShot(1200, Qt::PreciseTimer, [&] { cleanupDueAt = clock.elapsed(); });
    QTimer::singleShot(3000, Qt::PreciseTimer, [&] { updateDueAt = clock.elapsed(); });
    QTRY_VERIFY_WITH_TIMEOUT(ran.size() == 2 && cleanupDueAt >= 0 && updateDueAt >= 0, 20000);
    QCOMPARE(ran, (QStringList{QStringLiteral("cleanup"), QStringLiteral("update")}));
    qInfo() << "cleanup at" << cleanupAt << "ms (due" << cleanupDueAt << "), update at" << updateAt << "ms (due" << updateDueAt << ")";
    // Never early; at most a second late (4 s or 6 s would be seconds late).
    QVERIFY2(cleanupAt >= 1200, qPrintable(QString::number(cleanupAt)));
    QVERIFY2(cleanupAt <= cleanupDueAt + 1000, qPrintable(QString::number(cleanupAt)));
    QVERIFY2(updateAt >= 3000, qPrintable(QString::number(updateAt)));
    QVERIFY2(updateAt <= updateDueAt + 1000, qPrintable(QString::number(updateAt)));
}

void TestLaunchSchedule::skippedOnceOwnerIsGone()
{
    auto *owner = new QObject;
    bool cleanupRan = false, updateRan = false;
    LaunchSchedule::schedule(owner, [&] { cleanupRan = true; }, [&] { updateRan = true; });
    QTRY_VERIFY_WITH_TIMEOUT(cleanupRan, 10000);
    delete owner; // gone between the two tasks
    QTest::qWait(LaunchSchedule::updateDelayMs - LaunchSchedule::cleanupDelayMs + 500);
    QVERIFY(!updateRan);

    bool anyRan = false;
    auto *early = new QObject;
    LaunchSchedule::schedule(early, [&] { anyRan = true; }, [&] { anyRan = true; });
    delete early;
    QTest::qWait(LaunchSchedule::updateDelayMs + 300);
    QVERIFY(!anyRan);
}

// The cleanup prompt is still open when the update check is due: its offer comes only once the
// prompt has been answered, never inside it.
void TestLaunchSchedule::updateOfferWaitsForTheCleanupPrompt()
{
    QObject owner;
    LingeringAlerts alerts(LaunchSchedule::updateDelayMs - LaunchSchedule::cleanupDelayMs + 1500);
    LaunchSchedule::schedule(
        &owner, [&] { alerts.run(AlertRequest::notice(QStringLiteral("检测到已下载的安装包"), QString())); },
        // The offer itself comes after the check's answer, later still.
        [&] {
            QTimer::singleShot(100, &owner, [&] {
                alerts.run(AlertRequest::notice(QStringLiteral("发现新版本 Quelmari Design v2.0"), QString()));
            });
        });
    QTRY_VERIFY_WITH_TIMEOUT(alerts.closed.size() == 2, 30000);
    QCOMPARE(alerts.openedInsideAnother, QStringList());
    QCOMPARE(alerts.opened, (QStringList{QStringLiteral("检测到已下载的安装包"), QStringLiteral("发现新版本 Quelmari Design v2.0")}));
}

QTEST_GUILESS_MAIN(TestLaunchSchedule)
#include "tst_launchschedule.moc"
