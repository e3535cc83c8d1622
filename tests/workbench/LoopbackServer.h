#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

// A tiny HTTP/1.1 server on 127.0.0.1 for the web view tests: fixed responses by path, one
// request per connection, and a record of the paths asked for.
class LoopbackServer : public QObject
{
    Q_OBJECT
public:
    struct Response
    {
        QByteArray status = "200 OK";
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hang = false; // read the request, never answer
    };

    LoopbackServer();

    void route(const QByteArray &path, const Response &response) { m_routes.insert(path, response); }
    QUrl url(const QByteArray &path) const;
    QList<QByteArray> requestedPaths() const { return m_requested; }
    int count(const QByteArray &path) const { return int(m_requested.count(path)); }

private:
    void serve(class QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QByteArray, Response> m_routes;
    QList<QByteArray> m_requested;
};
