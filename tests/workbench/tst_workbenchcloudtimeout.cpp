/*
 * Checks that a cloud workbench whose server stays silent is given up after about sixty seconds,
 * without an alert. The window gets an empty engine folder, so it asks for the cloud page; the
 * interceptor turns that request to a loopback server that accepts it and never answers. The test
 * first waits for the request to arrive, then for loadFinished, and judges the time between the
 * start and the failure.
 */
#include "IsolatedHome.h"
#include "RecordingUrlOpener.h"
#include "ScriptedAlertPresenter.h"
#include "ScriptedSavePanel.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "workbench/WorkbenchWindow.h"
#include "workbench/RenderingChoice.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QtTest>

// Sends the cloud workbench to a loopback server that never answers.
class ToSilentServer final : public QWebEngineUrlRequestInterceptor
{
public:
    QUrl target;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (info.requestUrl() == AppConfig::workbenchURL())
            info.redirect(target);
        else if (info.requestUrl().host() != u"127.0.0.1")
            info.block(true);
    }
};

class TestWorkbenchCloudTimeout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { RenderingChoice::chooseForThisMachine(); } // as main() does before the first web view

    void cloudLoadGivesUpAfterSixtySeconds()
    {
        IsolatedHome home;
        QSettings settings(home.settingsFile(), QSettings::IniFormat);
        ScriptedAlertPresenter alerts;
        RecordingUrlOpener opener;
        ScriptedSavePanel panel;
        TestHttpServer server;
        server.setRoute(QStringLiteral("/app/"), TestHttpServer::Route::silent());
        // Declared before the window, and so destroyed after it: the profile holds a bare pointer
        // to this object.
        ToSilentServer interceptor;
        interceptor.target = server.url(QStringLiteral("/app/"));

        QTemporaryDir noEngine; // no index.html: the cloud workbench is asked for
        WorkbenchWindow window({&alerts, &opener, &panel, &settings}, noEngine.path());
        window.profile()->setUrlRequestInterceptor(&interceptor);
        window.show();
        QSignalSpy finished(window.webView()->page(), &QWebEnginePage::loadFinished);
        QElapsedTimer clock;
        clock.start();
        window.loadLocalHybridWorkbench();
        // Shows that the request reached the server, so the failure below comes from silence and
        // not from a blocked or refused load.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/app/"), 1, 15000);

        // Waits beyond the 75 s allowed below, so a load that ends somewhat late is reported with
        // its measured time.
        QVERIFY(finished.wait(80000));
        QCOMPARE(finished.first().first().toBool(), false);
        // 60 s, never early; late by seconds on a loaded machine at most.
        QVERIFY2(clock.elapsed() >= 59000 && clock.elapsed() <= 75000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(alerts.shown().size(), 0);
    }
};

QTEST_MAIN(TestWorkbenchCloudTimeout)
#include "tst_workbenchcloudtimeout.moc"
