#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <utility>

class QThread;

// A small HTTP/1.1 server on 127.0.0.1 for network tests and benchmarks. It serves on a thread of
// its own, so it keeps answering while the test's main thread is blocked; the port is chosen by
// the system. Every response closes its connection. Routes are matched on the path without the
// query; an unknown path gets a 404.
class TestHttpServer
{
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    struct Route
    {
        int status = 200;
        Headers headers;                // sent as given, after the status line
        QByteArray body;
        QString bodyFile;               // streamed from disk instead of body when set
        bool contentLength = true;      // announce the length; without it the close ends the body
        qint64 cutAfter = -1;           // close the connection after this many body bytes
        qint64 resetAfter = -1;         // end it with a TCP reset once this many body bytes are out
        qint64 stallAfter = -1;         // stay silent after this many body bytes, until resume()
        bool stall = false;             // accept the request and never answer
        int delayMs = 0;                // wait this long before answering
        qint64 bytesPerSecond = 0;      // send the body no faster than this (0: as fast as it goes)
        // Trickled: after the body, these pieces one at a time, pauseMs apart. The connection
        // closes after the last one, or with holdOpen stays open and silent from then on.
        QList<QByteArray> pieces;
        int pauseMs = 0;
        bool holdOpen = false;
        // Endless: the body (not empty) sent again and again, until the client goes away
        // (announce no length with it).
        bool endless = false;
        // The Content-Length announced instead of the body's own (with contentLength).
        qint64 announcedLength = -1;

        // Ranges. With acceptRanges, "Range: bytes=N-" is answered with 206 and the rest from N
        // (416 when N is at or past the end), unless If-Range names another validator than this
        // route's ETag or Last-Modified header: then the whole body comes with 200. The two
        // shifts make the 206 lie: its Content-Range starts (and its body is taken) that many
        // bytes off, or names a total that far off.
        bool acceptRanges = false;
        qint64 rangeStartShift = 0;
        qint64 rangeTotalShift = 0;
        // Offsets of the whole resource where answers are closed early: an answer that starts at
        // offset N (0, or N by a range) ends at the first of them above N. An answer knows only
        // where it starts, so a request that Qt sends again by itself meets the same break.
        QList<qint64> breakAt;
        // The request read, and the connection ended with a TCP reset before a byte of an answer.
        bool resetAtOnce = false;

        static Route ok(const QByteArray &body, const QByteArray &contentType = "application/octet-stream");
        static Route file(const QString &path);
        static Route page(int status, const QByteArray &body = {});
        // An answer that sends the client on to location.
        static Route redirect(const QByteArray &location, int status = 302);
        // The request accepted and never answered.
        static Route silent();
    };

    struct Request
    {
        QByteArray method;
        QByteArray path; // as sent, query included
        Headers headers;
        // The first header of that name, compared without letter case; empty when absent.
        QByteArray header(const QByteArray &name) const;
    };

    // port 0: the system chooses. A fixed port serves a build whose website is that address.
    explicit TestHttpServer(quint16 port = 0);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    quint16 port() const;
    QUrl url(const QString &path) const;

    // Thread-safe; a route set while a request is in flight applies to the next one.
    void setRoute(const QString &path, const Route &route);
    // Responses stalled by stallAfter go on.
    void resume();
    // The server goes away: every connection is closed and the port refuses connections until,
    // after ms, it listens on the same port again. Returns at once.
    void goAway(int ms);

    QList<Request> requests() const;
    qsizetype requestCount() const;
    // Requests for this path as sent, query included.
    qsizetype requestCount(const QByteArray &path) const;
    // Body bytes handed to the sockets, over all answers so far.
    qint64 bodyBytesSent() const;

private:
    class Worker;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<Worker> m_worker; // lives on m_thread
};
