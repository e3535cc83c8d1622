#include "TestHttpServer.h"
#include "workbench/LoadSilenceLimit.h"

#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

namespace {

constexpr int limitMs = 3000;

// A page that arrives in pieces, one every pauseMs; after the last piece the connection is
// closed with the page whole, or, when it does not end, left open and silent.
TestHttpServer::Route tricklingPage(int pieces, int pauseMs, bool ends)
{
    TestHttpServer::Route route = TestHttpServer::Route::page(200, "<!DOCTYPE html><title>slow</title><body>");
    route.contentLength = false;
    route.pauseMs = pauseMs;
    // A piece large enough that the engine counts it as progress.
    for (int i = 0; i < pieces; ++i)
        route.pieces.append("<p>" + QByteArray(64 * 1024, 'x') + "</p>\n");
    if (ends)
        route.pieces.last() += "</body>";
    route.holdOpen = !ends;
    return route;
}

} // namespace

// The limit on silence with a bound of 3 s (the window's own is 60 s, waited out by the slow
// cloud time-out test).
class TestLoadSilenceLimit : public QObject
{
    Q_OBJECT
private slots:
    void pageThatKeepsArrivingIsNotCut()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/page"), tricklingPage(35, 200, true)); // 7 s in all, more than twice the limit
        QWebEngineProfile profile;
        QWebEnginePage page(&profile);
        // Shown, as in the window: a page nobody sees is laid out seldom.
        QWebEngineView view;
        view.setPage(&page);
        view.resize(800, 600);
        view.show();
        LoadSilenceLimit limit(&page, limitMs);
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        QElapsedTimer clock;
        clock.start();
        page.load(server.url(QStringLiteral("/page")));
        limit.arm();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY2(clock.elapsed() >= 2 * limitMs, qPrintable(QString::number(clock.elapsed())));
    }

    void silentPageIsStopped()
    {
        TestHttpServer server;
        server.setRoute(QStringLiteral("/page"), tricklingPage(2, 200, false)); // silent after two pieces
        QWebEngineProfile profile;
        QWebEnginePage page(&profile);
        // Shown, as in the window: a page nobody sees is laid out seldom.
        QWebEngineView view;
        view.setPage(&page);
        view.resize(800, 600);
        view.show();
        LoadSilenceLimit limit(&page, limitMs);
        QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
        QElapsedTimer clock;
        clock.start();
        page.load(server.url(QStringLiteral("/page")));
        limit.arm();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), false);
        // The server never ends this page: only the limit can have stopped it, and not early.
        QVERIFY2(clock.elapsed() >= limitMs, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_MAIN(TestLoadSilenceLimit)
#include "tst_loadsilencelimit.moc"
