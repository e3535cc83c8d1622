#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include "platform/LogicOnly.h"

namespace {

constexpr QByteArrayView raiseRequest = "raise\n";
constexpr QByteArrayView raiseAnswer = "raised\n";
constexpr qint64 longestRequest = 64;
constexpr int requestTimeoutMs = 5000;
constexpr int retryMs = 50;

} // namespace

SingleInstance::SingleInstance(const QString &folder, QObject *parent)
    : QObject(parent),
      m_lockPath(folder + QStringLiteral("/instance.lock")),
      m_serverPath(folder + QStringLiteral("/instance.socket")),
      m_lock(m_lockPath)
{
    // Stale only when its process is gone (or is another program now), never by age: the first
    // start may run for days.
    m_lock.setStaleLockTime(0);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > longestRequest)
                        socket->abort();
                    return;
                }
                const bool raise = socket->readLine(longestRequest) == raiseRequest;
                if (raise)
                    socket->write(raiseAnswer.data(), raiseAnswer.size());
                socket->disconnectFromServer();
                if (raise)
                    emit raiseRequested();
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    release();
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience)
{
    const QDeadlineTimer deadline(patience);
    for (;;) {
        bool unguarded = false;
        if (takeLock(&unguarded))
            return Claim::First;
        if (unguarded)
            return Claim::Unguarded;
        const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        if (askHolder(std::min(left, std::chrono::milliseconds(2000))))
            return Claim::ShownRunning;
        if (deadline.hasExpired())
            return Claim::NoAnswer;
        // The holder may be ending, or not yet listening.
        QThread::msleep(retryMs);
    }
}

bool SingleInstance::takeLock(bool *unguarded)
{
    if (m_lock.isLocked())
        return true;
    // A lock whose holder is gone is removed by tryLock itself, and taken.
    if (!m_lock.tryLock(0)) {
        *unguarded = m_lock.error() != QLockFile::LockFailedError;
        return false;
    }
    listen();
    return true;
}

bool SingleInstance::reclaim()
{
    bool unguarded = false;
    return takeLock(&unguarded);
}

void SingleInstance::listen()
{
    // Whatever is at the name was left by a holder that has gone: this process holds the lock.
    QLocalServer::removeServer(m_serverPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // Without a server this start still runs; later ones then wait and end without a window.
    m_server.listen(m_serverPath);
}

void SingleInstance::release()
{
    if (m_server.isListening())
        m_server.close();
    if (m_lock.isLocked())
        m_lock.unlock();
}

bool SingleInstance::askHolder(std::chrono::milliseconds timeout) const
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(m_serverPath);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(raiseRequest.data(), raiseRequest.size());
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() <= longestRequest) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    return answer == raiseAnswer;
}
