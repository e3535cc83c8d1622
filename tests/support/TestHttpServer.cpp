#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>

#include <sys/socket.h>

using Route = TestHttpServer::Route;
using Request = TestHttpServer::Request;

namespace {

constexpr qint64 chunkBytes = 1024 * 1024;
constexpr qint64 highWaterBytes = 4 * chunkBytes;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Routes and the request log, shared by the server thread and the test's thread.
class ServerState
{
public:
    void setRoute(const QString &path, const Route &route)
    {
        const QMutexLocker lock(&m_mutex);
        m_routes.insert(path, route);
    }

    Route route(const QByteArray &target) const
    {
        const qsizetype query = target.indexOf('?');
        const QString path = QString::fromUtf8(query < 0 ? target : target.left(query));
        const QMutexLocker lock(&m_mutex);
        return m_routes.value(path, Route::page(404, "<html><body>not found</body></html>"));
    }

    void record(const Request &request)
    {
        const QMutexLocker lock(&m_mutex);
        m_requests.append(request);
    }

    void countSent(qint64 bytes) { m_bodyBytesSent.fetch_add(bytes); }
    qint64 bodyBytesSent() const { return m_bodyBytesSent.load(); }

    QList<Request> requests() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_requests;
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, Route> m_routes;
    QList<Request> m_requests;
    std::atomic<qint64> m_bodyBytesSent{0};
};

// "bytes=N-" as the only form asked for; -1 for anything else.
qint64 rangeStart(const QByteArray &range)
{
    const QByteArray value = range.trimmed();
    if (!value.startsWith("bytes=") || !value.endsWith('-'))
        return -1;
    bool ok = false;
    const qint64 start = value.mid(6, value.size() - 7).toLongLong(&ok);
    return ok && start >= 0 ? start : -1;
}

QByteArray headerValue(const TestHttpServer::Headers &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// One client on the server thread: reads the request head, then writes the scripted answer,
// never more than a few MiB ahead of the socket.
class Connection : public QObject
{
public:
    Connection(QTcpSocket *socket, ServerState &state, QObject *parent)
        : QObject(parent), m_socket(socket), m_state(state)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &Connection::pump);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    void resume()
    {
        if (m_stalled) {
            m_stalled = false;
            m_stallAt = -1;
            pump();
        }
    }

private:
    void onReadyRead()
    {
        if (m_answering) {
            m_socket->readAll(); // a request body, not looked at
            return;
        }
        m_head += m_socket->readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        m_answering = true;

        Request request;
        const QList<QByteArray> lines = m_head.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        m_state.record(request);
        m_route = m_state.route(request.path);
        m_request = request;

        if (m_route.stall)
            return; // accepted, and silent from now on
        if (m_route.resetAtOnce) {
            const linger immediate{1, 0};
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
            m_socket->abort();
            return;
        }
        if (m_route.delayMs > 0)
            QTimer::singleShot(m_route.delayMs, this, &Connection::answer);
        else
            answer();
    }

    void answer()
    {
        qint64 length = m_route.body.size();
        if (!m_route.bodyFile.isEmpty()) {
            m_file = std::make_unique<QFile>(m_route.bodyFile);
            if (m_file->open(QIODevice::ReadOnly)) {
                length = m_file->size();
            } else {
                m_file.reset();
                m_route = Route::page(500, "cannot read the body file");
                length = m_route.body.size();
            }
        }
        // Offsets below are of the body sent; m_offset is where it starts in the resource.
        int status = m_route.status;
        QByteArray contentRange;
        const qint64 asked = rangeStart(m_request.header("Range"));
        const QByteArray ifRange = m_request.header("If-Range");
        const bool validatorHolds = ifRange.isEmpty() || ifRange == headerValue(m_route.headers, "ETag")
            || ifRange == headerValue(m_route.headers, "Last-Modified");
        if (m_route.acceptRanges && status == 200 && asked >= 0 && validatorHolds) {
            if (asked >= length) {
                status = 416;
                contentRange = "bytes */" + QByteArray::number(length);
                m_file.reset();
                m_route.body.clear();
                length = 0;
            } else {
                m_offset = std::clamp<qint64>(asked + m_route.rangeStartShift, 0, length);
                status = 206;
                contentRange = "bytes " + QByteArray::number(m_offset) + '-' + QByteArray::number(length - 1) + '/'
                    + QByteArray::number(length + m_route.rangeTotalShift);
                if (m_file)
                    m_file->seek(m_offset);
                length -= m_offset;
            }
        }
        if (m_route.endless && !m_route.body.isEmpty())
            length = std::numeric_limits<qint64>::max();
        m_bodyEnd = m_route.cutAfter >= 0 ? std::min(m_route.cutAfter, length) : length;
        if (m_route.resetAfter >= 0)
            m_bodyEnd = std::min(m_route.resetAfter, m_bodyEnd);
        for (const qint64 at : std::as_const(m_route.breakAt)) {
            if (at > m_offset) {
                m_bodyEnd = std::min(at - m_offset, m_bodyEnd);
                break;
            }
        }
        m_stallAt = m_route.stallAfter;
        if (!m_route.pieces.isEmpty()) {
            for (const QByteArray &piece : std::as_const(m_route.pieces))
                length += piece.size();
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        for (const auto &[name, value] : std::as_const(m_route.headers))
            head += name + ": " + value + "\r\n";
        if (m_route.acceptRanges)
            head += "Accept-Ranges: bytes\r\n";
        if (!contentRange.isEmpty())
            head += "Content-Range: " + contentRange + "\r\n";
        if (m_route.contentLength)
            head += "Content-Length: "
                + QByteArray::number(m_route.announcedLength >= 0 ? m_route.announcedLength : length) + "\r\n";
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
        if (!m_route.pieces.isEmpty()) {
            trickle();
            return;
        }
        m_sending = true;
        pump();
    }

    // The body at once, then one piece per pause.
    void trickle()
    {
        m_socket->write(m_route.body);
        m_state.countSent(m_route.body.size());
        auto *timer = new QTimer(this);
        timer->setInterval(m_route.pauseMs);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            const QByteArray &piece = m_route.pieces.at(m_piecesSent);
            m_socket->write(piece);
            m_state.countSent(piece.size());
            if (++m_piecesSent < m_route.pieces.size())
                return;
            timer->stop();
            if (!m_route.holdOpen)
                m_socket->disconnectFromHost();
        });
        timer->start();
    }

    void pump()
    {
        if (!m_sending || m_stalled)
            return;
        qint64 allowance = std::numeric_limits<qint64>::max();
        if (m_route.bytesPerSecond > 0) {
            // Paced in slices of 50 ms.
            if (!m_pace.isValid())
                m_pace.start();
            allowance = m_route.bytesPerSecond * (m_pace.elapsed() + 50) / 1000 - m_sent;
            if (allowance <= 0) {
                schedulePace();
                return;
            }
        }
        while (m_socket->bytesToWrite() < highWaterBytes) {
            if (m_stallAt >= 0 && m_sent >= m_stallAt) {
                m_stalled = true;
                return;
            }
            qint64 wanted = std::min(chunkBytes, m_bodyEnd - m_sent);
            if (m_stallAt >= 0)
                wanted = std::min(wanted, m_stallAt - m_sent);
            if (m_route.bytesPerSecond > 0 && wanted > 0) {
                if (allowance <= 0) {
                    schedulePace();
                    return;
                }
                wanted = std::min(wanted, allowance);
            }
            if (wanted <= 0) {
                if (m_route.resetAfter >= 0) {
                    if (m_socket->bytesToWrite() > 0)
                        return; // the bytes before the reset go out first
                    m_sending = false;
                    // The client has had them; a zero linger time makes the close a reset.
                    QTimer::singleShot(100, this, [this] {
                        const linger immediate{1, 0};
                        ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediate,
                                     sizeof immediate);
                        m_socket->abort();
                    });
                    return;
                }
                m_sending = false;
                m_socket->disconnectFromHost(); // once the buffer is out
                return;
            }
            const QByteArray chunk = m_file ? m_file->read(wanted)
                : m_route.endless         ? endlessChunk(wanted)
                                          : m_route.body.mid(m_offset + m_sent, wanted);
            if (chunk.isEmpty()) {
                m_sending = false;
                m_socket->abort();
                return;
            }
            m_sent += chunk.size();
            allowance -= chunk.size();
            m_state.countSent(chunk.size());
            m_socket->write(chunk);
        }
    }

    // The next wanted bytes of the body repeated without end.
    QByteArray endlessChunk(qint64 wanted) const
    {
        QByteArray chunk;
        chunk.reserve(wanted);
        const qint64 size = m_route.body.size();
        for (qint64 at = (m_offset + m_sent) % size; chunk.size() < wanted; at = 0)
            chunk.append(m_route.body.constData() + at, std::min(size - at, wanted - chunk.size()));
        return chunk;
    }

    void schedulePace()
    {
        if (m_paceTimer)
            return;
        m_paceTimer = true;
        QTimer::singleShot(50, this, [this] {
            m_paceTimer = false;
            pump();
        });
    }

    QTcpSocket *m_socket;
    ServerState &m_state;
    QByteArray m_head;
    bool m_answering = false;
    Route m_route;
    Request m_request;
    std::unique_ptr<QFile> m_file;
    qint64 m_offset = 0;  // of the body in the resource
    QElapsedTimer m_pace;
    bool m_paceTimer = false;
    qint64 m_sent = 0;
    qint64 m_bodyEnd = 0;
    qint64 m_stallAt = -1;
    bool m_sending = false;
    bool m_stalled = false;
    qsizetype m_piecesSent = 0;
};

} // namespace

// Lives on the server thread with the listening socket and the connections.
class TestHttpServer::Worker : public QObject
{
public:
    ServerState state;

    // Starts serving on thread, which must be running; returns when listening.
    void startOn(QThread *thread, quint16 port)
    {
        moveToThread(thread);
        QMetaObject::invokeMethod(this, [this, port] { listen(port); }, Qt::BlockingQueuedConnection);
    }

    void stop()
    {
        QMetaObject::invokeMethod(this, [this] { shutDown(); }, Qt::BlockingQueuedConnection);
    }

    void resume()
    {
        QMetaObject::invokeMethod(this, [this] {
            for (const QPointer<Connection> &connection : std::as_const(m_connections)) {
                if (connection)
                    connection->resume();
            }
        });
    }

    quint16 port() const { return m_port; }

    void goAway(int ms)
    {
        QMetaObject::invokeMethod(this, [this, ms] {
            for (const QPointer<Connection> &connection : std::as_const(m_connections))
                delete connection.data();
            m_connections.clear();
            m_server->close();
            QTimer::singleShot(ms, this, [this] { listenAgain(0); });
        });
    }

private:
    void listen(quint16 port)
    {
        m_server = new QTcpServer(this);
        if (!m_server->listen(QHostAddress::LocalHost, port))
            qFatal("test HTTP server: cannot listen on 127.0.0.1:%u: %s", unsigned(port),
                   qPrintable(m_server->errorString()));
        m_port = m_server->serverPort();
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                m_connections.append(new Connection(socket, state, this));
        });
    }

    // The port may still be held for a moment by the system; it is tried again for a while.
    void listenAgain(int attempt)
    {
        if (m_server->listen(QHostAddress::LocalHost, m_port))
            return;
        if (attempt >= 100)
            qFatal("test HTTP server: cannot listen on 127.0.0.1:%u again: %s", unsigned(m_port),
                   qPrintable(m_server->errorString()));
        QTimer::singleShot(20, this, [this, attempt] { listenAgain(attempt + 1); });
    }

    void shutDown()
    {
        for (const QPointer<Connection> &connection : std::as_const(m_connections))
            delete connection.data();
        m_connections.clear();
        delete m_server;
        m_server = nullptr;
    }

    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QList<QPointer<Connection>> m_connections;
};

Route TestHttpServer::Route::ok(const QByteArray &body, const QByteArray &contentType)
{
    Route route;
    route.body = body;
    route.headers = {{"Content-Type", contentType}};
    return route;
}

Route TestHttpServer::Route::file(const QString &path)
{
    Route route;
    route.bodyFile = path;
    route.headers = {{"Content-Type", "application/octet-stream"}};
    return route;
}

Route TestHttpServer::Route::page(int status, const QByteArray &body)
{
    Route route;
    route.status = status;
    route.body = body;
    route.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return route;
}

Route TestHttpServer::Route::redirect(const QByteArray &location, int status)
{
    Route route = page(status);
    route.headers.emplaceBack("Location", location);
    return route;
}

Route TestHttpServer::Route::silent()
{
    Route route;
    route.stall = true;
    return route;
}

QByteArray TestHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

TestHttpServer::TestHttpServer(quint16 port) : m_thread(std::make_unique<QThread>()), m_worker(std::make_unique<Worker>())
{
    m_thread->setObjectName(QStringLiteral("test http server"));
    m_thread->start();
    m_worker->startOn(m_thread.get(), port);
}

TestHttpServer::~TestHttpServer()
{
    m_worker->stop();
    m_thread->quit();
    m_thread->wait();
}

quint16 TestHttpServer::port() const
{
    return m_worker->port();
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void TestHttpServer::setRoute(const QString &path, const Route &route)
{
    m_worker->state.setRoute(path, route);
}

void TestHttpServer::resume()
{
    m_worker->resume();
}

void TestHttpServer::goAway(int ms)
{
    m_worker->goAway(ms);
}

QList<Request> TestHttpServer::requests() const
{
    return m_worker->state.requests();
}

qsizetype TestHttpServer::requestCount() const
{
    return m_worker->state.requests().size();
}

qsizetype TestHttpServer::requestCount(const QByteArray &path) const
{
    const QList<Request> all = m_worker->state.requests();
    return std::count_if(all.cbegin(), all.cend(), [&](const Request &request) { return request.path == path; });
}

qint64 TestHttpServer::bodyBytesSent() const
{
    return m_worker->state.bodyBytesSent();
}
