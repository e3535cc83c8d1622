#include "SelfSignedTlsServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

SelfSignedTlsServer::SelfSignedTlsServer() = default;

bool SelfSignedTlsServer::start(QString *why)
{
    if (!QSslSocket::supportsSsl()) {
        *why = QStringLiteral("no TLS backend");
        return false;
    }
    const QString keyPath = m_dir.filePath(QStringLiteral("key.pem"));
    const QString certPath = m_dir.filePath(QStringLiteral("cert.pem"));
    // RSA, which every TLS back end of Qt's takes: the Secure Transport one (macOS, where Qt
    // does not find an OpenSSL) hands the key to the system as PKCS#12, which Qt builds only
    // for RSA and DSA keys.
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   keyPath, QStringLiteral("-out"), certPath});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *why = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    m_certificate = QSslCertificate(readFile(certPath), QSsl::Pem);
    m_key = QSslKey(readFile(keyPath), QSsl::Rsa, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull()) {
        *why = QStringLiteral("the generated certificate or key does not load");
        return false;
    }
    if (!listen(QHostAddress::LocalHost, 0)) {
        *why = errorString();
        return false;
    }
    return true;
}

QUrl SelfSignedTlsServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void SelfSignedTlsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, head = QByteArray()]() mutable {
        // Only a client that accepted the certificate gets this far.
        head += socket->readAll();
        if (!head.contains("\r\n\r\n"))
            return;
        head.clear();
        ++m_requests;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
    });
    ++m_handshakes;
    socket->startServerEncryption();
}
