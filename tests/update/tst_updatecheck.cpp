/*
 * Tests the update check at two levels from one table of answers: decide() hands each answer
 * straight to decideUpdateCheck() and UpdateTexts::checkAlert(), while overServer() sends the same
 * answer over HTTP to an AutoUpdater and inspects the alert that was presented. An expectation
 * changed in rows() therefore applies to both. The other tests cover what a single answer can't
 * show: request headers, the start of a download, a stored skip and overlapping checks. Settings,
 * alert presenter and server are members shared by the tests; init() resets the first two but not
 * the server, so tests set their own route and count requests from a starting value or look at the
 * last one.
 */
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "TestData.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/ByteFormat.h"
#include "UpdaterRig.h"
#include "update/UpdateCheckDecision.h"
#include "ui/UpdateProgressWindowController.h"
#include "ui/UpdateTexts.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QWidget>

using Outcome = UpdateCheckDecision::Outcome;

namespace {

const QString manifestPath = QStringLiteral("/releases/latest.json");
const QString skippedKey = QStringLiteral("quelmari.skippedVersion");

QByteArray fixture(const QString &name)
{
    return TestData::read(QStringLiteral(QUELMARI_TEST_DATA), QStringLiteral("check/") + name);
}

// How the manifest request is answered in one row.
struct Answer
{
    int status = 200;
    QString file;         // fixture in data/check; empty: the body below
    // Used when file is empty. If both are empty the response has no content, which the "empty
    // body" row relies on.
    QByteArray body;
    bool refused = false; // nothing listens: a transport failure
};

// The order matters: alerts are compared with the whole list, and the tests answer by position, so
// the first button starts the download, the second puts it off and the third stores the skip.
const QStringList offerButtons{QStringLiteral("立即更新"), QStringLiteral("下次再说"), QStringLiteral("跳过此版本")};
// A compulsory offer can be neither put off nor skipped. decide() also compares a row's buttons
// with this list to know whether buttonRequired must be set.
const QStringList compulsoryButtons{QStringLiteral("立即更新")};
const QStringList okButton{QStringLiteral("好的")};

} // namespace

// Lets Answer travel as a column of the test data. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void offerText();
    void decide_data() { rows(); }
    void decide();
    void overServer_data() { rows(); }
    void overServer();

    void requestBypassesCaches();
    void acceptingStartsTheDownload();
    void skippingStoresTheVersion();
    void secondCheckInFlightIsDropped();

private:
    void rows();
    // Each rig is new but works on the shared m_settings and m_alerts, so a skip stored before the
    // check is seen by it, and a skip stored by the check can be read back here.
    std::unique_ptr<UpdaterRig> makeUpdater(const QUrl &manifestUrl)
    {
        return std::make_unique<UpdaterRig>(m_settings, manifestUrl, &m_alerts);
    }
    // Runs one check and waits for its outcome to be handled.
    bool runCheck(UpdaterRig &rig, bool interactive)
    {
        QSignalSpy finished(&rig.updater, &AutoUpdater::checkFinished);
        rig.updater.checkForUpdates(interactive, nullptr);
        // wait() counts just the signals that arrive while it runs, so this relies on
        // checkFinished coming from the event loop, not from inside checkForUpdates(). It gives
        // false after 15 seconds without one.
        return finished.wait(15000);
    }

    // Must stay above m_settings, whose initializer calls settingsFile(); members are built in the
    // order of their declaration and destroyed in reverse.
    IsolatedHome m_home;
    QSettings m_settings{m_home.settingsFile(), QSettings::IniFormat};
    ScriptedAlertPresenter m_alerts;
    TestHttpServer m_server;
};

// Runs once before the tests. A failure here makes Qt Test skip them, rather than report every row
// that has 1.0.0 in its expected texts.
void TestUpdateCheck::initTestCase()
{
    // The fixtures are written against the version of a build without Info.plist.
    QCOMPARE(AppConfig::currentVersion(), QStringLiteral("1.0.0"));
}

// Qt Test calls this before each data row too, so neither a skip stored by one row nor a queued
// alert answer can leak into the next.
void TestUpdateCheck::init()
{
    m_alerts.reset();
    m_settings.clear();
}

void TestUpdateCheck::offerText()
{
    ReleaseManifest manifest{QStringLiteral("1.4.2"), std::nullopt, QString(),
                             {QStringLiteral("新增导出"), QStringLiteral("修复缩放")},
                             ReleaseArtifact{QStringLiteral("u"), QStringLiteral("f"), 52'428'800, QString(), std::nullopt},
                             std::nullopt};
    // The expected size also goes through formatBytes(), so this test fixes where the size stands
    // in the text, not how the number is written.
    const QString size = formatBytes(52'428'800);
    // Arrow U+2192, bullet U+2022, full-width colon and parentheses; no line feed at the end.
    QCOMPARE(UpdateTexts::offerText(QStringLiteral("1.2.0"), manifest),
             QString(u"当前版本\uFF1Av1.2.0 \u2192 最新版本\uFF1Av1.4.2\uFF08约 " + size
                     + u"\uFF09\n\n更新内容\uFF1A\n\u2022 新增导出\n\u2022 修复缩放"));
    // Without notes the heading stays and the text does end in a line feed: line feeds separate
    // the notes from the heading and from each other, but don't follow the last note.
    manifest.notes.clear();
    QCOMPARE(UpdateTexts::offerText(QStringLiteral("1.2.0"), manifest),
             QString(u"当前版本\uFF1Av1.2.0 \u2192 最新版本\uFF1Av1.4.2\uFF08约 " + size + u"\uFF09\n\n更新内容\uFF1A\n"));
}

// Adds each case twice, as a silent and as an interactive check. Where message is empty, the
// columns after it are filled but not compared, because both tests stop looking at the alert then.
void TestUpdateCheck::rows()
{
    // The values streamed into a row must follow this order and have exactly these types. Swapping
    // message and informative would go unnoticed by the type check, as both are QString.
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<std::optional<QString>>("skipped");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QString>("message"); // empty: nothing is shown
    QTest::addColumn<QString>("informative");
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("buttons");

    // Typed as the column is; a bare std::nullopt has another type and would not fit it.
    const std::optional<QString> none;
    const std::optional<QString> skipped(QStringLiteral("1.1.0"));
    const int info = int(AlertStyle::Informational);
    const int warning = int(AlertStyle::Warning);
    const QString offerMessage = QStringLiteral("发现新版本 Quelmari Design v1.1.0");
    const QString compulsoryMessage = QStringLiteral("需要更新至 Quelmari Design v1.1.0");
    const QString failed = QStringLiteral("检查更新失败");
    const QString invalidText = QStringLiteral("暂未获取到有效的版本清单，请稍后重试。");
    const QString upToDate = QStringLiteral("已是最新版本");
    const QString upToDateText = QStringLiteral("当前运行 Quelmari Design v1.0.0，无需更新。");
    // Builds the expected text with the function that offerText() checks word for word, so the
    // rows test which versions and manifest reach the text, not its wording.
    const auto offerFrom = [](const QString &file) {
        return UpdateTexts::offerText(QStringLiteral("1.0.0"), *ReleaseManifest::decode(fixture(file)));
    };
    const QString newerText = offerFrom(QStringLiteral("newer.json"));
    const QString compulsoryText = offerFrom(QStringLiteral("compulsory.json"));
    // Also expected for min-met.json, so both fixtures must keep the same version, notes and
    // package size.
    const QString plainText = offerFrom(QStringLiteral("min-empty.json"));
    const auto file = [](const QString &name, int status = 200) { return Answer{status, name, {}, false}; };
    const Answer refused{0, {}, {}, true};

    for (const bool interactive : {false, true}) {
        const char *mode = interactive ? "interactive" : "silent";
        // The mode in front keeps the names unique, as in "silent: newer" and "interactive:
        // newer". The return type is spelled out because plain deduction would try to copy the
        // QTestData, which can't be copied.
        const auto row = [mode](const char *name) -> QTestData & { return QTest::addRow("%s: %s", mode, name); };
        // A bad answer from the server is reported when the user asked for the check and passed
        // over in a silent one.
        const QString quietInvalid = interactive ? failed : QString();

        row("newer") << file("newer.json") << none << interactive << offerMessage << newerText << info << offerButtons;
        row("equal") << file("equal.json") << none << interactive << (interactive ? upToDate : QString())
                     << upToDateText << info << okButton;
        row("lower") << file("lower.json") << none << interactive << (interactive ? upToDate : QString())
                     << upToDateText << info << okButton;
        // A minimum above the running version forces nothing as long as the manifest offers no
        // newer version; the result is the same as for "equal".
        row("not newer, below the minimum") << file("equal-short.json") << none << interactive
                                            << (interactive ? upToDate : QString()) << upToDateText << info << okButton;
        // A skip holds back the silent check alone; a user who asks still gets the offer with its
        // three buttons.
        row("newer, skipped") << file("newer.json") << skipped << interactive
                              << (interactive ? offerMessage : QString()) << newerText << info << offerButtons;
        // The skip is matched as text, not as a version: "1.1" differs from "1.1.0", so even the
        // silent check offers v1.1.0.
        row("newer, 1.1 skipped is another text") << file("newer.json") << std::optional(QStringLiteral("1.1"))
                                                  << interactive << offerMessage << newerText << info << offerButtons;
        row("compulsory") << file("compulsory.json") << none << interactive << compulsoryMessage << compulsoryText
                          << warning << compulsoryButtons;
        // A compulsory update overrides the skip in both modes.
        row("compulsory, skipped") << file("compulsory.json") << skipped << interactive << compulsoryMessage
                                   << compulsoryText << warning << compulsoryButtons;
        // An empty minimum counts as none, so the skip is still honoured and the silent check
        // shows nothing.
        row("empty minimum is not compulsory") << file("min-empty.json") << skipped << interactive
                                               << (interactive ? offerMessage : QString()) << plainText << info
                                               << offerButtons;
        // Running exactly the minimum, 1.0.0, satisfies it, so the offer stays optional.
        row("minimum equal to the running version") << file("min-met.json") << none << interactive << offerMessage
                                                    << plainText << info << offerButtons;
        row("404 page") << Answer{404, {}, "<html><body>Not Found</body></html>", false} << none << interactive
                        << quietInvalid << invalidText << info << okButton;
        // The status decides before the body: the same newer.json that yields an offer with 200 is
        // an invalid answer with 500.
        row("500 with a valid manifest") << file("newer.json", 500) << none << interactive << quietInvalid
                                         << invalidText << info << okButton;
        row("not a manifest") << Answer{200, {}, "<html><body>维护中</body></html>", false} << none << interactive
                              << quietInvalid << invalidText << info << okButton;
        row("empty body") << Answer{200, {}, {}, false} << none << interactive << quietInvalid << invalidText << info
                          << okButton;
        row("no macos artifact") << file("no-macos.json") << none << interactive << quietInvalid << invalidText << info
                                 << okButton;
        // The informative text here is just the beginning. decide() appends the sentence for a
        // refused connection, and overServer() asks only that something follows.
        row("connection refused") << refused << none << interactive << (interactive ? failed : QString())
                                  << QStringLiteral("无法连接更新服务器：") << info << okButton;
    }
}

void TestUpdateCheck::decide()
{
    QFETCH(Answer, answer);
    QFETCH(std::optional<QString>, skipped);
    QFETCH(bool, interactive);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(int, style);
    QFETCH(QStringList, buttons);

    // Stands in for the network: a refusal is a transport error with status 0 and an empty body,
    // any other row a status and a body without an error.
    UpdateCheckResponse response;
    if (answer.refused)
        response.transportError = TransportFailure{TransportFailure::Kind::ConnectionRefused, {}};
    response.httpStatus = answer.refused ? 0 : answer.status;
    response.body = answer.file.isEmpty() ? answer.body : fixture(answer.file);

    const UpdateCheckDecision decision = decideUpdateCheck(response, QStringLiteral("1.0.0"), skipped, interactive);
    const std::optional<AlertRequest> alert = UpdateTexts::checkAlert(decision, QStringLiteral("1.0.0"));
    QCOMPARE(alert.has_value(), !message.isEmpty());
    if (!alert)
        return;
    QCOMPARE(alert->messageText, message);
    QCOMPARE(alert->informativeText,
             answer.refused ? informative + QStringLiteral("服务器拒绝了连接。") : informative);
    QCOMPARE(int(alert->style), style);
    QCOMPARE(alert->buttons, buttons);
    QVERIFY(alert->activateApplication);
    QVERIFY(!alert->checkboxTitle);
    // The compulsory offer's only button downloads and restarts: Escape must not press it.
    QCOMPARE(alert->buttonRequired, buttons == compulsoryButtons);
}

void TestUpdateCheck::overServer()
{
    QFETCH(Answer, answer);
    QFETCH(std::optional<QString>, skipped);
    QFETCH(bool, interactive);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(int, style);
    QFETCH(QStringList, buttons);

    QUrl url = m_server.url(manifestPath);
    if (answer.refused) {
        // Leaving this block destroys the socket and frees the port before the check starts. If it
        // still listened, the connection would be let through instead of refused.
        QTcpServer closed; // a port that was free a moment ago and has no listener now
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        url.setPort(closed.serverPort());
    } else {
        // The HTML bodies are labelled application/json as well, so the header gives the check no
        // hint that they hold no manifest.
        TestHttpServer::Route route = TestHttpServer::Route::ok(
            answer.file.isEmpty() ? answer.body : fixture(answer.file), "application/json");
        route.status = answer.status;
        m_server.setRoute(manifestPath, route);
    }
    if (skipped)
        m_settings.setValue(skippedKey, *skipped);
    // Queued only where an alert is expected. The answer must neither store a skip nor start a
    // download, also for the compulsory offer, which has no second button; the last two checks
    // below depend on that.
    if (!message.isEmpty())
        m_alerts.enqueue(AlertSecondButtonReturn); // "下次再说" where there is such a button

    const auto updater = makeUpdater(url);
    QVERIFY(runCheck(*updater, interactive));
    QVERIFY(!updater->updater.isChecking());

    QCOMPARE(m_alerts.shown().size(), message.isEmpty() ? 0 : 1);
    if (!message.isEmpty()) {
        const AlertRequest &shown = m_alerts.shown().first();
        QCOMPARE(shown.messageText, message);
        if (answer.refused)
            QVERIFY(shown.informativeText.startsWith(informative) && shown.informativeText.size() > informative.size());
        else
            QCOMPARE(shown.informativeText, informative);
        QCOMPARE(int(shown.style), style);
        QCOMPARE(shown.buttons, buttons);
    }
    // No answer writes anything but the skip, and nothing was skipped here.
    QCOMPARE(m_settings.value(skippedKey).toString(), skipped.value_or(QString()));
    QVERIFY(!updater->panel());
}

void TestUpdateCheck::requestBypassesCaches()
{
    TestHttpServer::Route cacheable = TestHttpServer::Route::ok(fixture(QStringLiteral("equal.json")), "application/json");
    cacheable.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "public, max-age=3600"));
    m_server.setRoute(manifestPath, cacheable);
    // The request log is not cleared between tests, so only the entries after this point belong to
    // this one.
    const qsizetype before = m_server.requestCount();

    // The application's shared manager carries a disk cache; the check must not answer from it.
    QTemporaryDir cacheDir;
    // Declared after cacheDir, so the cache, owned by the rig's network manager, is gone before
    // its directory is removed.
    const auto updater = makeUpdater(m_server.url(manifestPath));
    auto *cache = new QNetworkDiskCache(&updater->network);
    cache->setCacheDirectory(cacheDir.path());
    updater->network.setCache(cache);
    // The first check could fill the cache with an answer that stays fresh for an hour; the second
    // would then be served from it, and the server would see one request instead of two.
    QVERIFY(runCheck(*updater, false));
    QVERIFY(runCheck(*updater, false));

    const QList<TestHttpServer::Request> requests = m_server.requests().mid(before);
    QCOMPARE(requests.size(), 2);
    for (const TestHttpServer::Request &request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, manifestPath.toUtf8());
        QCOMPARE(request.header("User-Agent"), QByteArray("QuelmariDesign/1.0.0 (macOS)"));
        // Qt sends both for the AlwaysNetwork policy, each exactly once.
        QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(request.header("Pragma"), QByteArray("no-cache"));
        // header() gives one value and can't reveal a repeated header, so the raw list is counted,
        // in lower case because header names ignore case.
        for (const char *name : {"cache-control", "pragma"})
            QCOMPARE(std::count_if(request.headers.cbegin(), request.headers.cend(),
                                   [&](const auto &header) { return header.first.toLower() == name; }), 1);
        // A conditional request could be answered with 304, which carries no manifest to decide
        // on.
        QVERIFY(request.header("If-Modified-Since").isEmpty() && request.header("If-None-Match").isEmpty());
    }
    QVERIFY(m_alerts.shown().isEmpty());
}

void TestUpdateCheck::acceptingStartsTheDownload()
{
    QByteArray manifest = fixture(QStringLiteral("compulsory.json"));
    // Points the fixture's package address at the test server. The text must match the fixture
    // exactly: replace() changes nothing when it finds no match, and the wait for /pkg.dmg below
    // would then fail.
    manifest.replace("http://127.0.0.1:1/QuelmariDesign-1.1.0.dmg", m_server.url(QStringLiteral("/pkg.dmg")).toEncoded());
    m_server.setRoute(manifestPath, TestHttpServer::Route::ok(manifest, "application/json"));
    TestHttpServer::Route package = TestHttpServer::Route::ok("package");
    package.stall = true; // the download stays in flight; only its start matters here
    m_server.setRoute(QStringLiteral("/pkg.dmg"), package);

    m_alerts.enqueue(AlertFirstButtonReturn);
    const auto updater = makeUpdater(m_server.url(manifestPath));
    // A silent check is enough, since a compulsory update is shown in both modes. The panel must
    // exist once checkFinished has arrived; the status text and the package request may come
    // later, hence the QTRY macros.
    QVERIFY(runCheck(*updater, false));
    QVERIFY(updater->panel());
    QVERIFY(updater->panel()->window()->isVisible());
    QTRY_COMPARE(updater->panel()->statusLabel()->text(), QStringLiteral("正在下载 v1.1.0…"));
    QTRY_VERIFY(m_server.requestCount() > 0 && m_server.requests().last().path == "/pkg.dmg");
    // The package request carries nothing of the manifest request's own.
    QCOMPARE(m_server.requests().last().header("Cache-Control"), QByteArray());
    QVERIFY(!m_server.requests().last().header("User-Agent").startsWith("QuelmariDesign/"));
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);
}

void TestUpdateCheck::skippingStoresTheVersion()
{
    m_server.setRoute(manifestPath, TestHttpServer::Route::ok(fixture(QStringLiteral("newer.json")), "application/json"));
    const auto updater = makeUpdater(m_server.url(manifestPath));

    // The third button is "跳过此版本"; the text it stores, "1.1.0", is what later checks compare with
    // the manifest's version.
    m_alerts.enqueue(AlertThirdButtonReturn);
    QVERIFY(runCheck(*updater, true));
    QCOMPARE(m_settings.value(skippedKey).toString(), QStringLiteral("1.1.0"));
    QVERIFY(!updater->panel());

    // Silent checks now say nothing; an interactive one still offers the version.
    QVERIFY(runCheck(*updater, false));
    // Still the one alert from the first check. No answer was queued for the silent one, as it
    // must not ask.
    QCOMPARE(m_alerts.shown().size(), 1);
    m_alerts.enqueue(AlertSecondButtonReturn);
    QVERIFY(runCheck(*updater, true));
    QCOMPARE(m_alerts.shown().size(), 2);
    QCOMPARE(m_alerts.shown().last().messageText, QStringLiteral("发现新版本 Quelmari Design v1.1.0"));
    QVERIFY_NO_UNEXPECTED_ALERTS(m_alerts);
}

void TestUpdateCheck::secondCheckInFlightIsDropped()
{
    TestHttpServer::Route slow = TestHttpServer::Route::ok(fixture(QStringLiteral("equal.json")), "application/json");
    // Long enough for the second call below to fall while the first request is still unanswered.
    slow.delayMs = 1500;
    m_server.setRoute(manifestPath, slow);
    const qsizetype before = m_server.requestCount();

    const auto updater = makeUpdater(m_server.url(manifestPath));
    QSignalSpy finished(&updater->updater, &AutoUpdater::checkFinished);
    updater->updater.checkForUpdates(false, nullptr);
    QVERIFY(updater->updater.isChecking());
    updater->updater.checkForUpdates(true, nullptr); // dropped: the silent rules decide the outcome
    QVERIFY(finished.wait(15000));
    QTest::qWait(200); // give a wrongly queued second check the chance to show up
    QCOMPARE(finished.size(), 1);
    QCOMPARE(m_server.requestCount() - before, 1);
    // equal.json shows "已是最新版本" in an interactive check, so an alert here would mean that the
    // second call had run or had turned the first into an interactive one.
    QVERIFY(m_alerts.shown().isEmpty());

    // Once the first has ended, the next check goes out and reports.
    m_alerts.enqueue(AlertFirstButtonReturn);
    QVERIFY(runCheck(*updater, true));
    QCOMPARE(m_server.requestCount() - before, 2);
    QCOMPARE(m_alerts.shown().size(), 1);
    QCOMPARE(m_alerts.shown().first().messageText, QStringLiteral("已是最新版本"));
}

// With Qt Widgets in the build this creates a QApplication, which the progress window needs. The
// moc output is included below the class because Q_OBJECT is used in a .cpp file.
QTEST_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
