#include "workbench/LoadSilenceLimit.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QtTest>

namespace {

constexpr int limitMs = 3000;

// Answers every request with a page that arrives in pieces, one every intervalMs; after the
// last piece the connection is closed, or, with stallAfter pieces, left open and silent.
class TricklingServer : public QObject
{
public:
    int pieces = 0;
    int intervalMs = 0;
    int stallAfter = -1;

    TricklingServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/page").arg(m_server.serverPort())); }

private:
    void answer(QTcpSocket *socket)
    {
        if (socket->property("answered").toBool() || !socket->readAll().contains("\r\n\r\n"))
            return;
        socket->setProperty("answered", true);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
                      "<!DOCTYPE html><title>slow</title><body>");
        auto *timer = new QTimer(socket);
        timer->setInterval(intervalMs);
        auto sent = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
            if (*sent == stallAfter) {
                timer->stop();
                return;
            }
            // A piece large enough that the engine counts it as progress.
            socket->write("<p>" + QByteArray(64 * 1024, 'x') + "</p>\n");
            if (++*sent == pieces) {
                timer->stop();
                socket->write("</body>");
                socket->disconnectFromHost();
            }
        });
        timer->start();
    }

    QTcpServer m_server;
};

} // namespace

// The limit on silence with a bound of 3 s (the window's own is 60 s, waited out by the slow
// cloud time-out test).
class TestLoadSilenceLimit : public QObject
{
    Q_OBJECT
private slots:
    void pageThatKeepsArrivingIsNotCut()
    {
        TricklingServer server;
        server.pieces = 35;
        server.intervalMs = 200; // 7 s in all, more than twice the limit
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
        page.load(server.url());
        limit.arm();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY2(clock.elapsed() >= 2 * limitMs, qPrintable(QString::number(clock.elapsed())));
    }

    void silentPageIsStopped()
    {
        TricklingServer server;
        server.pieces = 35;
        server.intervalMs = 200;
        server.stallAfter = 2;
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
        page.load(server.url());
        limit.arm();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), false);
        // The server never ends this page: only the limit can have stopped it, and not early.
        QVERIFY2(clock.elapsed() >= limitMs, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_MAIN(TestLoadSilenceLimit)
#include "tst_loadsilencelimit.moc"
