#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

// An HTTPS server on 127.0.0.1 whose certificate is made for this run by openssl and signed by
// nobody: it names 127.0.0.1 correctly, so trust is the only thing a client can refuse it for.
// It answers every request that gets through the handshake with one fixed body. Serves on the
// thread it was created on, while that thread runs its event loop.
class SelfSignedTlsServer : public QTcpServer
{
public:
    SelfSignedTlsServer();

    // False (with a reason) when no certificate could be made or nothing listens.
    bool start(QString *why);
    QUrl url(const QString &path) const;
    QSslCertificate certificate() const { return m_certificate; }

    void setBody(const QByteArray &body) { m_body = body; }
    int handshakesStarted() const { return m_handshakes; }
    int requestsRead() const { return m_requests; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QByteArray m_body;
    int m_handshakes = 0;
    int m_requests = 0;
};
