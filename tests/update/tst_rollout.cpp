// A release rolled out over days: the share due over time, the manifest's two keys, the draw each
// installation keeps, the check's rule (silent checks of signed builds only), and the update
// service against a real server with a clock of the test's.
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "UpdaterRig.h"
#include "core/AppConfig.h"
#include "platform/UserDefaults.h"
#include "update/ManifestSignature.h"
#include "update/RolloutGate.h"
#include "update/SignedUpdateCheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using Outcome = UpdateCheckDecision::Outcome;

namespace {

const QString manifestPath = QStringLiteral("/releases/latest.json");
const QString signaturePath = QStringLiteral("/releases/latest.json.sig");
const QString offerMessage = QStringLiteral("发现新版本 Quelmari Design v1.1.0");
const QString compulsoryMessage = QStringLiteral("需要更新至 Quelmari Design v1.1.0");

// Every row's rollout starts here.
const QDateTime start(QDate(2027, 3, 1), QTime(0, 0), Qt::UTC);
const QString startText = QStringLiteral("2027-03-01T00:00:00Z");

QDateTime at(qint64 hours)
{
    return start.addSecs(hours * 3600);
}

QByteArray fixture(const QString &name)
{
    return TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("check/") + name);
}

// A fixture with the keys of `extra` added (or replaced), written as the release tool writes:
// compact, with an expiry that holds past every row's clock.
QByteArray manifestWith(const QString &file, const QJsonObject &extra)
{
    QJsonObject object = QJsonDocument::fromJson(fixture(file)).object();
    object.insert(QStringLiteral("expires"), QStringLiteral("2028-01-01T00:00:00Z"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject rollout(const QJsonValue &startValue, const QJsonValue &days)
{
    QJsonObject object;
    if (!startValue.isUndefined())
        object.insert(QStringLiteral("rolloutStart"), startValue);
    if (!days.isUndefined())
        object.insert(QStringLiteral("rolloutDays"), days);
    return object;
}

QJsonObject fourDays()
{
    return rollout(startText, 4);
}

} // namespace

class TestRollout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void share_data();
    void share();
    void manifestKeys_data();
    void manifestKeys();
    void storedDraw_data();
    void storedDraw();
    void installationsDrawApart();
    void decision_data();
    void decision();
    void overServer_data();
    void overServer();

private:
    bool runCheck(AutoUpdater &updater, bool interactive)
    {
        QSignalSpy finished(&updater, &AutoUpdater::checkFinished);
        updater.checkForUpdates(interactive, nullptr);
        return finished.wait(15000);
    }

    ManifestSignature::KeyPair m_publisher = *ManifestSignature::generateKeyPair();
    IsolatedHome m_home;
    QSettings m_settings{m_home.settingsFile(), QSettings::IniFormat};
    ScriptedAlertPresenter m_alerts;
    TestHttpServer m_server;
};

void TestRollout::initTestCase()
{
    QCOMPARE(AppConfig::currentVersion(), QStringLiteral("1.0.0"));
    // The build under test carries no key: every signed row sets one of the test's.
    QVERIFY(AppConfig::updatePublicKeys().isEmpty());
}

void TestRollout::init()
{
    m_alerts.reset();
    m_settings.clear();
}

void TestRollout::share_data()
{
    QTest::addColumn<qint64>("days");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<double>("share");

    QTest::newRow("a second before the start") << qint64(4) << start.addSecs(-1) << 0.0;
    QTest::newRow("day 0, at the start") << qint64(4) << start << 0.0;
    QTest::newRow("day 0, six hours on") << qint64(4) << at(6) << 0.0625;
    QTest::newRow("half-way") << qint64(4) << at(48) << 0.5;
    QTest::newRow("the last day, its middle") << qint64(4) << at(84) << 0.875;
    QTest::newRow("the last second") << qint64(4) << at(96).addSecs(-1) << (96 * 3600 - 1) / (96.0 * 3600);
    QTest::newRow("the end") << qint64(4) << at(96) << 1.0;
    QTest::newRow("a year after it") << qint64(4) << at(24 * 365) << 1.0;
    QTest::newRow("one day, half of it") << qint64(1) << at(12) << 0.5;
    QTest::newRow("thirty days, the tenth") << qint64(30) << at(24 * 10) << 1.0 / 3;
    // A clock set back behind the start holds the release; one set forward brings it early.
    QTest::newRow("clock a year behind the start") << qint64(4) << start.addYears(-1) << 0.0;
    QTest::newRow("the longest rollout, a year on") << std::numeric_limits<qint64>::max() << at(24 * 365)
                                                    << 365.0 / double(std::numeric_limits<qint64>::max());
    // No rollout: everything is due.
    QTest::newRow("no days") << qint64(0) << start.addSecs(-1) << 1.0;
    QTest::newRow("days below zero") << qint64(-3) << at(1) << 1.0;
}

void TestRollout::share()
{
    QFETCH(qint64, days);
    QFETCH(QDateTime, now);
    QFETCH(double, share);
    const double actual = RolloutGate::share(start, days, now);
    QVERIFY2(qAbs(actual - share) < 1e-12, qPrintable(QString::number(actual, 'g', 17)));
    QVERIFY(actual >= 0.0 && actual <= 1.0);
    // An installation is offered the release exactly when its draw is below the share.
    QCOMPARE(RolloutGate::dueFor(0.0, start, days, now), share > 0.0);
    QCOMPARE(RolloutGate::dueFor(std::nextafter(1.0, 0.0), start, days, now), share == 1.0);
    if (share > 0.0 && share < 1.0) {
        QVERIFY(RolloutGate::dueFor(std::nextafter(actual, 0.0), start, days, now));
        QVERIFY(!RolloutGate::dueFor(actual, start, days, now));
    }
}

void TestRollout::manifestKeys_data()
{
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<std::optional<QString>>("rolloutStart");
    QTest::addColumn<std::optional<qint64>>("rolloutDays");
    QTest::addColumn<bool>("isRollout");

    const std::optional<QString> noStart;
    const std::optional<qint64> noDays;
    const QJsonValue absent(QJsonValue::Undefined);

    QTest::newRow("both") << fourDays() << std::optional(startText) << std::optional<qint64>(4) << true;
    QTest::newRow("fractions of a second") << rollout(QStringLiteral("2027-03-01T00:00:00.250Z"), 4)
                                           << std::optional(QStringLiteral("2027-03-01T00:00:00.250Z"))
                                           << std::optional<qint64>(4) << true;
    QTest::newRow("one day") << rollout(startText, 1) << std::optional(startText) << std::optional<qint64>(1) << true;
    QTest::newRow("neither") << QJsonObject() << noStart << noDays << false;
    QTest::newRow("only the start") << rollout(startText, absent) << std::optional(startText) << noDays << false;
    QTest::newRow("only the days") << rollout(absent, 4) << noStart << std::optional<qint64>(4) << false;
    QTest::newRow("no days") << rollout(startText, 0) << std::optional(startText) << std::optional<qint64>(0) << false;
    QTest::newRow("days below zero") << rollout(startText, -2) << std::optional(startText) << std::optional<qint64>(-2)
                                     << false;
    // Of another type: dropped, and the manifest still reads.
    QTest::newRow("days as text") << rollout(startText, QStringLiteral("4")) << std::optional(startText) << noDays << false;
    QTest::newRow("days with a fraction") << rollout(startText, 1.5) << std::optional(startText) << noDays << false;
    QTest::newRow("days null") << rollout(startText, QJsonValue::Null) << std::optional(startText) << noDays << false;
    QTest::newRow("start as a number") << rollout(1'800'000'000, 4) << noStart << std::optional<qint64>(4) << false;
    // Kept as written, but no time the gate reads.
    QTest::newRow("start in local time") << rollout(QStringLiteral("2027-03-01T00:00:00"), 4)
                                         << std::optional(QStringLiteral("2027-03-01T00:00:00")) << std::optional<qint64>(4)
                                         << false;
    QTest::newRow("start with an offset") << rollout(QStringLiteral("2027-03-01T08:00:00+08:00"), 4)
                                          << std::optional(QStringLiteral("2027-03-01T08:00:00+08:00"))
                                          << std::optional<qint64>(4) << false;
    QTest::newRow("start a date only") << rollout(QStringLiteral("2027-03-01"), 4)
                                       << std::optional(QStringLiteral("2027-03-01")) << std::optional<qint64>(4) << false;
}

void TestRollout::manifestKeys()
{
    QFETCH(QJsonObject, keys);
    QFETCH(std::optional<QString>, rolloutStart);
    QFETCH(std::optional<qint64>, rolloutDays);
    QFETCH(bool, isRollout);

    const std::optional<ReleaseManifest> manifest = ReleaseManifest::decode(manifestWith(QStringLiteral("newer.json"), keys));
    QVERIFY(manifest && manifest->macos); // a rollout never costs the manifest
    QCOMPARE(manifest->rolloutStart, rolloutStart);
    QCOMPARE(manifest->rolloutDays, rolloutDays);
    QCOMPARE(RolloutGate::of(*manifest).has_value(), isRollout);
    if (isRollout)
        QCOMPARE(RolloutGate::of(*manifest)->days, *rolloutDays);

    // What was kept is written back as it was read.
    const QJsonObject encoded = QJsonDocument::fromJson(manifest->encode()).object();
    QCOMPARE(encoded.contains(QStringLiteral("rolloutStart")), rolloutStart.has_value());
    QCOMPARE(encoded.contains(QStringLiteral("rolloutDays")), rolloutDays.has_value());
    QCOMPARE(ReleaseManifest::decode(manifest->encode()), manifest);
}

void TestRollout::storedDraw_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<std::optional<double>>("kept");

    const std::optional<double> drawn;
    QTest::newRow("nothing stored") << QVariant() << drawn;
    QTest::newRow("a quarter") << QVariant(QStringLiteral("0.25")) << std::optional(0.25);
    QTest::newRow("zero") << QVariant(QStringLiteral("0")) << std::optional(0.0);
    QTest::newRow("all the digits") << QVariant(QStringLiteral("0.99999999999999989"))
                                    << std::optional(std::nextafter(1.0, 0.0));
    QTest::newRow("with an exponent") << QVariant(QStringLiteral("1.5e-05")) << std::optional(1.5e-05);
    QTest::newRow("one") << QVariant(QStringLiteral("1")) << drawn;
    QTest::newRow("below zero") << QVariant(QStringLiteral("-0.1")) << drawn;
    QTest::newRow("not a number") << QVariant(QStringLiteral("nan")) << drawn;
    QTest::newRow("infinite") << QVariant(QStringLiteral("inf")) << drawn;
    QTest::newRow("a word") << QVariant(QStringLiteral("half")) << drawn;
    QTest::newRow("empty text") << QVariant(QString()) << drawn;
    QTest::newRow("a boolean") << QVariant(true) << drawn;
    QTest::newRow("a list") << QVariant(QStringList{QStringLiteral("0.5")}) << drawn;
}

void TestRollout::storedDraw()
{
    QFETCH(QVariant, stored);
    QFETCH(std::optional<double>, kept);

    UserDefaults defaults(m_settings);
    if (stored.isValid())
        defaults.setValue(RolloutGate::drawKey, stored);
    const double draw = RolloutGate::installationDraw(defaults);
    QVERIFY(draw >= 0.0 && draw < 1.0);
    if (kept) {
        QCOMPARE(draw, *kept);
        QCOMPARE(defaults.value(RolloutGate::drawKey), stored); // left exactly as it was
    } else {
        // Drawn and stored as a text that reads back as the same number.
        const QVariant written = defaults.value(RolloutGate::drawKey);
        QCOMPARE(written.typeId(), int(QMetaType::QString));
        QCOMPARE(RolloutGate::readDraw(written), std::optional(draw));
    }
    // Stable from then on.
    QCOMPARE(RolloutGate::installationDraw(defaults), draw);
    m_settings.sync();
    QSettings reread(m_home.settingsFile(), QSettings::IniFormat);
    QCOMPARE(RolloutGate::readDraw(reread.value(RolloutGate::drawKey)), std::optional(draw));
}

void TestRollout::installationsDrawApart()
{
    // Two installations that drew the same number would always be offered a release together.
    QSettings first(m_home.path() + QStringLiteral("/first.conf"), QSettings::IniFormat);
    QSettings second(m_home.path() + QStringLiteral("/second.conf"), QSettings::IniFormat);
    UserDefaults a(first);
    UserDefaults b(second);
    QVERIFY(RolloutGate::installationDraw(a) != RolloutGate::installationDraw(b));
}

void TestRollout::decision_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonObject>("keys");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<std::optional<double>>("draw");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<std::optional<QString>>("skipped");
    QTest::addColumn<int>("outcome");

    const QString newer = QStringLiteral("newer.json");
    const QString compulsory = QStringLiteral("compulsory.json");
    const int offer = int(Outcome::Offer);
    const int compulsoryOffer = int(Outcome::CompulsoryOffer);
    const int nothing = int(Outcome::Nothing);
    const std::optional<QString> none;
    const auto draw = [](double value) { return std::optional<double>(value); };

    // The share over four days against draws either side of it.
    QTest::newRow("silent, day 0, the lowest draw") << newer << fourDays() << start << draw(0.0) << false << true << none << nothing;
    QTest::newRow("silent, day 0, six hours on, draw 0.05") << newer << fourDays() << at(6) << draw(0.05) << false << true
                                                            << none << offer;
    QTest::newRow("silent, day 0, six hours on, draw 0.07") << newer << fourDays() << at(6) << draw(0.07) << false << true
                                                            << none << nothing;
    QTest::newRow("silent, half-way, draw 0.49") << newer << fourDays() << at(48) << draw(0.49) << false << true << none << offer;
    QTest::newRow("silent, half-way, draw 0.5") << newer << fourDays() << at(48) << draw(0.5) << false << true << none << nothing;
    QTest::newRow("silent, the last day, draw 0.8") << newer << fourDays() << at(84) << draw(0.8) << false << true << none
                                                    << offer;
    QTest::newRow("silent, the last day, draw 0.9") << newer << fourDays() << at(84) << draw(0.9) << false << true << none
                                                    << nothing;
    QTest::newRow("silent, after it, the highest draw") << newer << fourDays() << at(97) << draw(std::nextafter(1.0, 0.0))
                                                        << false << true << none << offer;
    // A clock set back: the release waits (a clock behind the start holds it altogether).
    QTest::newRow("silent, clock a day behind half-way, draw 0.4") << newer << fourDays() << at(24) << draw(0.4) << false
                                                                   << true << none << nothing;
    QTest::newRow("silent, clock behind the start, the lowest draw") << newer << fourDays() << start.addDays(-30) << draw(0.0)
                                                                     << false << true << none << nothing;
    // Asked for, or compulsory: offered whatever the rollout says.
    QTest::newRow("interactive, day 0, the highest draw") << newer << fourDays() << start << draw(0.99) << true << true << none
                                                          << offer;
    QTest::newRow("interactive, clock behind the start") << newer << fourDays() << start.addDays(-30) << std::optional<double>()
                                                         << true << true << none << offer;
    QTest::newRow("compulsory, silent, day 0, the highest draw") << compulsory << fourDays() << start << draw(0.99) << false
                                                                 << true << none << compulsoryOffer;
    QTest::newRow("compulsory, silent, clock behind the start") << compulsory << fourDays() << start.addDays(-30) << draw(0.0)
                                                                << false << true << none << compulsoryOffer;
    // The skip applies after the gate, to a release that is due.
    QTest::newRow("silent, due, skipped") << newer << fourDays() << at(48) << draw(0.1) << false << true
                                          << std::optional(QStringLiteral("1.1.0")) << nothing;
    QTest::newRow("interactive, held, skipped") << newer << fourDays() << start << draw(0.9) << true << true
                                                << std::optional(QStringLiteral("1.1.0")) << offer;
    // No rollout to keep to: offered at once, as by a client that knows none.
    QTest::newRow("silent, only the start") << newer << rollout(startText, QJsonValue::Undefined) << start << draw(0.99)
                                            << false << true << none << offer;
    QTest::newRow("silent, only the days") << newer << rollout(QJsonValue::Undefined, 4) << start << draw(0.99) << false
                                           << true << none << offer;
    QTest::newRow("silent, no days") << newer << rollout(startText, 0) << start << draw(0.99) << false << true << none << offer;
    QTest::newRow("silent, a start in local time") << newer << rollout(QStringLiteral("2027-03-01T00:00:00"), 4) << start
                                                   << draw(0.99) << false << true << none << offer;
    QTest::newRow("silent, days as text") << newer << rollout(startText, QStringLiteral("4")) << start << draw(0.99) << false
                                          << true << none << offer;
    QTest::newRow("silent, no rollout") << newer << QJsonObject() << start << draw(0.99) << false << true << none << offer;
    QTest::newRow("silent, no draw given") << newer << fourDays() << start << std::optional<double>() << false << true << none
                                           << offer;
    // An unsigned build reads neither key.
    QTest::newRow("unsigned build, silent, day 0, the highest draw") << newer << fourDays() << start << draw(0.99) << false
                                                                     << false << none << offer;
    QTest::newRow("unsigned build, silent, clock behind the start")
        << newer << fourDays() << start.addDays(-30) << draw(0.0) << false << false << none << offer;
}

void TestRollout::decision()
{
    QFETCH(QString, file);
    QFETCH(QJsonObject, keys);
    QFETCH(QDateTime, now);
    QFETCH(std::optional<double>, draw);
    QFETCH(bool, interactive);
    QFETCH(bool, signedBuild);
    QFETCH(std::optional<QString>, skipped);
    QFETCH(int, outcome);

    const UpdateCheckResponse manifest{std::nullopt, 200, manifestWith(file, keys)};
    const UpdateCheckResponse signature{std::nullopt, 200, *ManifestSignature::sign(manifest.body, m_publisher.privateKeyPem)};
    const UpdateCheckDecision decision = decideSignedUpdateCheck(
        manifest, signedBuild ? std::optional(signature) : std::nullopt,
        signedBuild ? QList<QByteArray>{m_publisher.publicKeyText} : QList<QByteArray>(), QStringLiteral("1.0.0"), skipped,
        interactive, now, draw);
    QCOMPARE(int(decision.outcome), outcome);
    QCOMPARE(decision.manifest.has_value(), outcome != int(Outcome::Nothing));
}

void TestRollout::overServer_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QDateTime>("clock");
    QTest::addColumn<QVariant>("storedDraw"); // invalid: none yet
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<bool>("signedBuild");
    QTest::addColumn<QString>("message"); // empty: nothing is shown

    const QString newer = QStringLiteral("newer.json");
    const QVariant low(QStringLiteral("0.25"));
    const QVariant high(QStringLiteral("0.75"));

    QTest::newRow("silent, held") << newer << at(48) << high << false << true << QString();
    QTest::newRow("silent, due") << newer << at(48) << low << false << true << offerMessage;
    QTest::newRow("silent, after the end, nothing drawn yet") << newer << at(96) << QVariant() << false << true << offerMessage;
    QTest::newRow("silent, clock behind the start") << newer << start.addDays(-1) << QVariant(QStringLiteral("0")) << false
                                                    << true << QString();
    QTest::newRow("silent, a stored draw that does not read, clock behind the start")
        << newer << start.addDays(-1) << QVariant(QStringLiteral("1.5")) << false << true << QString();
    QTest::newRow("interactive, held") << newer << at(48) << high << true << true << offerMessage;
    QTest::newRow("interactive, before the start, nothing drawn") << newer << start.addDays(-1) << QVariant() << true << true
                                                                  << offerMessage;
    QTest::newRow("compulsory, silent, held") << QStringLiteral("compulsory.json") << at(48) << high << false << true
                                              << compulsoryMessage;
    QTest::newRow("unsigned build, silent, held") << newer << at(48) << high << false << false << offerMessage;
    QTest::newRow("unsigned build, silent, nothing drawn") << newer << start.addDays(-1) << QVariant() << false << false
                                                           << offerMessage;
}

void TestRollout::overServer()
{
    QFETCH(QString, file);
    QFETCH(QDateTime, clock);
    QFETCH(QVariant, storedDraw);
    QFETCH(bool, interactive);
    QFETCH(bool, signedBuild);
    QFETCH(QString, message);

    // A manifest signed with the rest, as quelmari-release writes it.
    const QByteArray manifest = manifestWith(file, fourDays());
    m_server.setRoute(manifestPath, TestHttpServer::Route::ok(manifest, "application/json"));
    m_server.setRoute(signaturePath,
                      TestHttpServer::Route::ok(*ManifestSignature::sign(manifest, m_publisher.privateKeyPem), "text/plain"));
    if (storedDraw.isValid())
        m_settings.setValue(RolloutGate::drawKey, storedDraw);
    if (!message.isEmpty())
        m_alerts.enqueue(AlertSecondButtonReturn); // "下次再说" where there is such a button

    UpdaterRig rig(m_settings, m_server.url(manifestPath), &m_alerts);
    if (signedBuild)
        rig.updater.setUpdatePublicKey(m_publisher.publicKeyText);
    rig.updater.setClock([clock] { return clock; });
    QVERIFY(runCheck(rig.updater, interactive));

    QCOMPARE(m_alerts.shown().size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty())
        QCOMPARE(m_alerts.shown().first().messageText, message);
    QVERIFY(!rig.panel());
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);

    // Only a silent check of a signed build draws; a readable draw is never replaced.
    const QVariant after = m_settings.value(RolloutGate::drawKey);
    if (!signedBuild || interactive)
        QCOMPARE(after, storedDraw);
    else if (RolloutGate::readDraw(storedDraw))
        QCOMPARE(after, storedDraw);
    else
        QVERIFY(RolloutGate::readDraw(after));
    QVERIFY(!m_settings.contains(QStringLiteral("quelmari.skippedVersion")));
}

QTEST_MAIN(TestRollout)
#include "tst_rollout.moc"
