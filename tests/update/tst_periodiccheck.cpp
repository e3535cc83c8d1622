#include "TestBytes.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString manifestPath = QStringLiteral("/releases/latest.json");
constexpr auto interval = std::chrono::milliseconds(400);
constexpr auto retry = std::chrono::milliseconds(20);

// When each manifest request reached the server, in ms since start, looked at every 5 ms.
class RequestTimes
{
public:
    explicit RequestTimes(const TestHttpServer &server) : m_server(server)
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            while (times.size() < m_server.requestCount(manifestPath.toUtf8()))
                times.append(m_clock.elapsed());
        });
        m_timer.start(5);
    }
    QList<qint64> times;

private:
    const TestHttpServer &m_server;
    QElapsedTimer m_clock;
    QTimer m_timer;
};

// A person who reads each alert for a while: the alert runs its own event loop meanwhile, as a
// modal one does, and timers go on firing inside it.
class ReadingDriver final : public UpdateUserDriver
{
public:
    int alerts = 0;
    int alertsAtOnce = 0;
    int holdMs = 1500;
    std::function<void()> closing; // as the first alert is answered

    Choice showCheckOutcome(const UpdateCheckDecision &, const QString &) override
    {
        read();
        return Choice::Later;
    }
    void showFailedInstall(const FailedInstall &, const QString &, bool) override { read(); }
    void showDownloadStarted(const QString &, const QString &) override {}
    void showDownloadProgress(const DownloadProgress &) override {}
    void showVerifying() override {}
    void showPreparingInstall() override {}
    void showReadyToInstall() override {}
    void showUpdateError(const UpdateFailure &) override { read(); }
    void dismiss() override {}

private:
    void read()
    {
        ++alerts;
        alertsAtOnce = std::max(alertsAtOnce, ++m_up);
        QEventLoop loop;
        QTimer::singleShot(holdMs, &loop, &QEventLoop::quit);
        loop.exec();
        if (alerts == 1 && closing)
            closing();
        --m_up;
    }
    int m_up = 0;
};

} // namespace

// The silent check that follows the one after launch, every interval while the application runs.
class TestPeriodicCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void oneCheckPerInterval();
    void dueCheckWaitsForAFreeMoment();
    void checkInFlightIsNotJoinedByAnother();
    void download_data();
    void download();
    void alertOfTheService_data();
    void alertOfTheService();

private:
    qsizetype checks() const { return m_server->requestCount(manifestPath.toUtf8()); }

    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<UpdaterRig> m_rig;
};

void TestPeriodicCheck::init()
{
    m_server = std::make_unique<TestHttpServer>();
    m_rig = std::make_unique<UpdaterRig>(m_server->url(manifestPath));
    // Nothing newer: a silent check shows nothing.
    m_server->setRoute(manifestPath, TestHttpServer::Route::ok(RigData::fixture(QStringLiteral("check/equal.json")),
                                                               "application/json"));
}

void TestPeriodicCheck::cleanup()
{
    QVERIFY_NO_UNEXPECTED_ALERTS(m_rig->alerts);
    m_rig.reset();
    m_server.reset();
}

void TestPeriodicCheck::oneCheckPerInterval()
{
    RequestTimes requests(*m_server);
    m_rig->updater.startPeriodicChecks(interval, [] { return false; }, retry);
    QTRY_VERIFY_WITH_TIMEOUT(requests.times.size() >= 4, 20000);
    // Never sooner than the interval after the one before (the looks at the count lag by up to 5 ms).
    for (qsizetype i = 1; i < requests.times.size(); ++i)
        QVERIFY2(requests.times[i] - requests.times[i - 1] >= interval.count() - 10, qPrintable(QString::number(i)));
    QVERIFY(requests.times.first() >= interval.count() - 10);
    QVERIFY(m_rig->alerts.shown().isEmpty());
}

void TestPeriodicCheck::dueCheckWaitsForAFreeMoment()
{
    bool busy = true; // an alert elsewhere in the application, say
    m_rig->updater.startPeriodicChecks(interval, [&busy] { return busy; }, retry);
    QTest::qWait(int(interval.count()) * 4); // due three times and more
    QCOMPARE(checks(), 0);

    busy = false;
    QTRY_COMPARE_WITH_TIMEOUT(checks(), 1, 10000);
    // One due check, not one for each interval that passed while busy.
    QTest::qWait(int(interval.count()) / 2);
    QCOMPARE(checks(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(checks(), 2, 10000);
}

void TestPeriodicCheck::checkInFlightIsNotJoinedByAnother()
{
    TestHttpServer::Route slow = TestHttpServer::Route::ok(RigData::fixture(QStringLiteral("check/equal.json")), "application/json");
    slow.delayMs = 2000;
    m_server->setRoute(manifestPath, slow);
    m_rig->updater.startPeriodicChecks(interval, [] { return false; }, retry);
    QTRY_COMPARE_WITH_TIMEOUT(checks(), 1, 10000);
    QVERIFY(m_rig->updater.isBusy());
    // Due again and again while the answer is on its way.
    QTest::qWait(int(interval.count()) * 3);
    QCOMPARE(checks(), 1);
    m_server->setRoute(manifestPath, TestHttpServer::Route::ok(RigData::fixture(QStringLiteral("check/equal.json")),
                                                                "application/json"));
    QTRY_COMPARE_WITH_TIMEOUT(checks(), 2, 10000);
}

void TestPeriodicCheck::download_data()
{
    QTest::addColumn<bool>("installs");
    QTest::newRow("refused package: checks go on after its alert") << false;
    QTest::newRow("installed: no check ever again") << true;
}

void TestPeriodicCheck::download()
{
    QFETCH(bool, installs);
    const QByteArray body = randomBytes(200'000, 5);
    TestHttpServer::Route package = TestHttpServer::Route::ok(body);
    package.stallAfter = 1000;
    m_server->setRoute(QStringLiteral("/pkg.dmg"), package);
    const QString digest = installs ? sha256Hex(body) : QString(64, u'0');
    m_rig->updater.startDownload(QStringLiteral("2.0.0"), ReleaseArtifact{m_server->url(QStringLiteral("/pkg.dmg")).toString(),
                                                                           QStringLiteral("QuelmariDesign-2.0.0.dmg"),
                                                                           body.size(), digest, std::nullopt});
    m_rig->updater.startPeriodicChecks(interval, [] { return false; }, retry);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->bodyBytesSent() >= 1000, 10000);
    QTest::qWait(int(interval.count()) * 3); // due while the package comes
    QCOMPARE(checks(), 0);

    if (!installs)
        m_rig->alerts.enqueue(AlertFirstButtonReturn); // "安装包校验未通过"
    m_server->resume();
    if (installs) {
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->scriptStarts, 1, 20000);
        QTest::qWait(int(interval.count()) * 3);
        QCOMPARE(checks(), 0);
    } else {
        QVERIFY(m_rig->alerts.waitForAlerts(1, 20000));
        QCOMPARE(m_rig->alerts.shown().first().messageText, QStringLiteral("安装包校验未通过"));
        QTRY_COMPARE_WITH_TIMEOUT(checks(), 1, 10000);
    }
}

void TestPeriodicCheck::alertOfTheService_data()
{
    QTest::addColumn<bool>("offer");
    QTest::newRow("an offer on the screen") << true;
    QTest::newRow("a refused package's alert on the screen") << false;
}

// While the service's own alert is up, checks fall due again and again inside its event loop.
void TestPeriodicCheck::alertOfTheService()
{
    QFETCH(bool, offer);
    ReadingDriver driver;
    QNetworkAccessManager network;
    AutoUpdater updater(driver, m_rig->settings, &network, UpdaterRig::environment(m_server->url(manifestPath)));
    if (offer) {
        m_server->setRoute(manifestPath, TestHttpServer::Route::ok(RigData::fixture(QStringLiteral("check/newer.json")),
                                                                   "application/json"));
    } else {
        const QByteArray body = randomBytes(20'000, 6);
        m_server->setRoute(QStringLiteral("/pkg.dmg"), TestHttpServer::Route::ok(body));
        updater.startDownload(QStringLiteral("2.0.0"), ReleaseArtifact{m_server->url(QStringLiteral("/pkg.dmg")).toString(),
                                                                       QStringLiteral("QuelmariDesign-2.0.0.dmg"),
                                                                       body.size(), QString(64, u'0'), std::nullopt});
    }
    qsizetype whileUp = -1;
    driver.closing = [&] { whileUp = checks(); };
    updater.startPeriodicChecks(interval, [] { return false; }, retry);
    QTRY_COMPARE_WITH_TIMEOUT(driver.alerts, 1, 20000);
    const qsizetype before = checks(); // 1 with the offer, 0 with the download
    QCOMPARE(before, offer ? 1 : 0);
    // Read for about four intervals: nothing is asked meanwhile, no second alert comes over it,
    // and the due check follows once it is answered.
    QTRY_VERIFY_WITH_TIMEOUT(whileUp >= 0, 20000);
    QCOMPARE(whileUp, before);
    QTRY_VERIFY_WITH_TIMEOUT(checks() > before, 20000);
    QCOMPARE(driver.alertsAtOnce, 1);
}

QTEST_MAIN(TestPeriodicCheck)
#include "tst_periodiccheck.moc"
