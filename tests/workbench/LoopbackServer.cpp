#include "LoopbackServer.h"

#include <QTcpSocket>

LoopbackServer::LoopbackServer()
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

QUrl LoopbackServer::url(const QByteArray &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + QString::fromLatin1(path));
}

void LoopbackServer::serve(QTcpSocket *socket)
{
    // Requests carry no body here: the head is complete at the blank line.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.value(1);
    m_requested.append(path);

    QByteArray reply;
    const auto found = m_routes.constFind(path);
    if (found != m_routes.constEnd() && found->hang)
        return;
    if (found == m_routes.constEnd()) {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
        reply = "HTTP/1.1 " + found->status + "\r\nContent-Type: " + found->contentType + "\r\nContent-Length: "
            + QByteArray::number(found->body.size()) + "\r\nConnection: close\r\n";
        for (const auto &[name, value] : found->headers)
            reply += name + ": " + value + "\r\n";
        reply += "\r\n" + found->body;
    }
    socket->write(reply);
    socket->disconnectFromHost();
}
