#include "update/PackageDigest.h"

#include "platform/FileAccess.h"

#include <QFile>

#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace {
// Reading overlaps hashing: one thread reads the next pieces while the other hashes, so that
// the digest alone sets the pace (read and hashed in turn, pieces of any size reached about
// 0.86 of it; a few megabyte pieces in flight reach the digest's own speed).
constexpr qint64 pieceBytes = 1024 * 1024;
constexpr qint64 piecesInFlight = 3;
}

std::optional<QByteArray> sha256OfFile(const QString &path, const std::atomic_bool *cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    return sha256OfDescriptor(file.handle(), cancelled);
}

std::optional<QByteArray> sha256OfDescriptor(int descriptor, const std::atomic_bool *cancelled)
{
    QFile file;
    if (!file.open(descriptor, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return std::nullopt;
    FileAccess::adviseSequentialRead(descriptor);

    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;

    struct Piece
    {
        std::unique_ptr<char[]> bytes{new char[pieceBytes]};
        qint64 length = 0;
    };
    std::array<Piece, piecesInFlight> ring;
    std::mutex mutex;
    std::condition_variable changed;
    qint64 filled = 0; // pieces read so far
    qint64 hashed = 0; // pieces hashed so far
    bool ended = false;  // the reader has stopped: at the end, on an error or when cancelled
    bool failed = false; // the file could not be read to its end
    bool stopping = false; // the hashing side gave up
    const auto isCancelled = [cancelled] { return cancelled && cancelled->load(std::memory_order_relaxed); };

    std::thread reader([&] {
        for (qint64 next = 0;; ++next) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stopping || next - hashed < piecesInFlight; });
                if (stopping)
                    break;
            }
            Piece &piece = ring[size_t(next % piecesInFlight)];
            const qint64 read = isCancelled() ? -1 : file.read(piece.bytes.get(), pieceBytes);
            const std::lock_guard lock(mutex);
            if (read <= 0) {
                failed = read < 0;
                ended = true;
                changed.notify_all();
                break;
            }
            piece.length = read;
            ++filled;
            changed.notify_all();
        }
    });

    bool ok = true;
    for (;;) {
        qint64 index = 0;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return filled > hashed || ended; });
            if (filled == hashed) {
                ok = !failed;
                break;
            }
            index = hashed;
        }
        const Piece &piece = ring[size_t(index % piecesInFlight)];
        if (isCancelled() || EVP_DigestUpdate(context.get(), piece.bytes.get(), size_t(piece.length)) != 1) {
            ok = false;
            const std::lock_guard lock(mutex);
            stopping = true;
            changed.notify_all();
            break;
        }
        const std::lock_guard lock(mutex);
        ++hashed;
        changed.notify_all();
    }
    reader.join();
    if (!ok || isCancelled())
        return std::nullopt;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

bool verifySha256(const QString &path, const QString &expected, const std::atomic_bool *cancelled)
{
    if (expected.isEmpty())
        return false;
    const std::optional<QByteArray> digest = sha256OfFile(path, cancelled);
    if (!digest)
        return false;
    return sha256Matches(*digest, expected);
}

bool sha256Matches(const QByteArray &digest, const QString &expected)
{
    if (expected.isEmpty())
        return false;
    // QString::trimmed() removes exactly the Unicode white space and line breaks.
    return QString::fromLatin1(digest.toHex()).compare(expected.trimmed(), Qt::CaseInsensitive) == 0;
}

namespace {
// Enough to keep the digest busy between two pieces from the network; more only holds memory,
// since on a fast link the digest sets the pace anyway (measured as fast as 32 MiB), and a
// stream that reads back from its file takes the rest from there.
constexpr qint64 maxQueuedBytes = 1024 * 1024;
constexpr qint64 fileChunkBytes = 256 * 1024;
// What had no room is read back ahead of the digest in pieces of this size.
constexpr qint64 readBackBytes = 1024 * 1024;
constexpr qint64 readBackPieces = 2;
}

class Sha256Stream::Worker
{
public:
    Worker() : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
        m_thread = std::thread([this] { run(); });
        m_reader = std::thread([this] { readBack(); });
    }

    ~Worker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_readerWake.notify_all();
        m_thread.join();
        m_reader.join();
        if (m_file >= 0)
            ::close(m_file);
    }

    bool readsBack()
    {
        const std::lock_guard lock(m_mutex);
        return m_file >= 0;
    }

    void readBackFrom(int descriptor)
    {
        const std::lock_guard lock(m_mutex);
        if (m_file < 0)
            m_file = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    }

    void add(const QByteArray &bytes)
    {
        std::unique_lock lock(m_mutex);
        if (m_failed) {
            m_added += bytes.size(); // the digest is lost already
            return;
        }
        if (m_file >= 0 && (m_behind || m_queuedBytes >= maxQueuedBytes)) {
            // No room: the bytes are in the file, and are read back from there.
            if (!m_behind) {
                m_behind = true;
                m_readAt = m_hashedAt = m_fileEnd = m_added;
            }
            m_fileEnd += bytes.size();
            m_added += bytes.size();
            lock.unlock();
            m_readerWake.notify_one();
            return;
        }
        if (m_queuedBytes >= maxQueuedBytes) {
            // Woken once half the queue is hashed, not after every buffer: a wake-up per piece
            // cost the digest thread a twentieth of its pace.
            m_waitingForRoom = true;
            m_drained.wait(lock, [this] { return m_queuedBytes <= maxQueuedBytes / 2; });
            m_waitingForRoom = false;
        }
        const bool wasEmpty = m_queue.empty();
        m_queue.push_back(bytes);
        m_queuedBytes += bytes.size();
        m_added += bytes.size();
        lock.unlock();
        if (wasEmpty)
            m_wake.notify_one();
    }

    // Waits until every byte added is hashed (or, with discard, drops what waits); the context
    // is then the caller's until the next add().
    std::optional<QByteArray> finishAndRestart(bool discard)
    {
        std::unique_lock lock(m_mutex);
        if (discard) {
            m_queue.clear();
            m_queuedBytes = 0;
            m_behind = false;
            m_drained.wait(lock, [this] { return !m_busy && !m_reading; });
        } else {
            m_drained.wait(lock, [this] { return (m_queue.empty() && !m_busy && !m_behind && m_filled == m_hashed) || m_failed; });
            m_drained.wait(lock, [this] { return !m_busy && !m_reading; });
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        std::optional<QByteArray> result;
        if (m_ok && !m_failed && EVP_DigestFinal_ex(m_context.get(), digest, &length) == 1)
            result = QByteArray(reinterpret_cast<const char *>(digest), int(length));
        m_ok = EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
        m_queue.clear();
        m_queuedBytes = 0;
        m_behind = m_failed = false;
        m_filled = m_hashed = 0;
        m_added = m_readAt = m_hashedAt = m_fileEnd = 0;
        if (m_file >= 0)
            ::close(m_file);
        m_file = -1;
        return result;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty() || m_filled > m_hashed; });
            // What waits in memory came before any stretch read back from the file.
            if (!m_queue.empty()) {
                const QByteArray bytes = std::move(m_queue.front());
                m_queue.pop_front();
                m_busy = true;
                lock.unlock();
                if (m_ok && EVP_DigestUpdate(m_context.get(), bytes.constData(), size_t(bytes.size())) != 1)
                    m_ok = false;
                lock.lock();
                m_busy = false;
                m_queuedBytes -= bytes.size();
                if (m_queue.empty() || (m_waitingForRoom && m_queuedBytes <= maxQueuedBytes / 2))
                    m_drained.notify_all();
            } else if (m_filled > m_hashed) {
                const Piece &piece = m_ring[size_t(m_hashed % readBackPieces)];
                m_busy = true;
                lock.unlock();
                if (m_ok && EVP_DigestUpdate(m_context.get(), piece.bytes.get(), size_t(piece.length)) != 1)
                    m_ok = false;
                lock.lock();
                m_busy = false;
                ++m_hashed;
                m_hashedAt += piece.length;
                if (m_behind && m_hashedAt == m_fileEnd)
                    m_behind = false; // caught up: the next bytes wait in memory again
                m_readerWake.notify_one();
                m_drained.notify_all();
            } else {
                return; // stopping
            }
        }
    }

    // Reads back, in pieces and ahead of the digest, the bytes that had no room in memory.
    void readBack()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_readerWake.wait(lock, [this] {
                return m_stopping || (m_behind && m_readAt < m_fileEnd && m_filled - m_hashed < readBackPieces);
            });
            if (m_stopping)
                return;
            Piece &piece = m_ring[size_t(m_filled % readBackPieces)];
            const qint64 at = m_readAt;
            const qint64 wanted = std::min(readBackBytes, m_fileEnd - at);
            const int file = m_file;
            m_reading = true;
            lock.unlock();
            ssize_t read = 0;
            do
                read = ::pread(file, piece.bytes.get(), size_t(wanted), at);
            while (read < 0 && errno == EINTR);
            lock.lock();
            m_reading = false;
            if (!m_behind || at != m_readAt) {
                // Dropped on the way by a reset.
            } else if (read <= 0) {
                m_failed = true; // the digest cannot be had: it finishes as failed
                m_behind = false;
            } else {
                piece.length = read;
                m_readAt += read;
                ++m_filled;
                m_wake.notify_one();
            }
            m_drained.notify_all();
        }
    }

    struct Piece
    {
        std::unique_ptr<char[]> bytes{new char[readBackBytes]};
        qint64 length = 0;
    };

    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
    bool m_ok = false; // the digest thread's while it hashes, the caller's after drain()

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_readerWake;
    std::condition_variable m_drained;
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_busy = false;
    bool m_waitingForRoom = false; // add() waits for half the queue to be hashed
    bool m_stopping = false;

    // Reading back: the bytes from m_hashedAt to m_fileEnd (positions in the stream, which are
    // the file's) are in the file only; the reader is at m_readAt.
    int m_file = -1;
    bool m_behind = false;
    bool m_reading = false;
    bool m_failed = false;
    qint64 m_added = 0;
    qint64 m_readAt = 0;
    qint64 m_hashedAt = 0;
    qint64 m_fileEnd = 0;
    std::array<Piece, readBackPieces> m_ring;
    qint64 m_filled = 0;
    qint64 m_hashed = 0;

    std::thread m_thread;
    std::thread m_reader;
};

Sha256Stream::Sha256Stream() : m_worker(std::make_unique<Worker>())
{
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::reset()
{
    m_worker->finishAndRestart(true);
    m_size = 0;
}

void Sha256Stream::add(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_worker->add(bytes);
    m_size += bytes.size();
}

void Sha256Stream::readBackFrom(int descriptor)
{
    m_worker->readBackFrom(descriptor);
}

bool Sha256Stream::readsBack() const
{
    return m_worker->readsBack();
}

bool Sha256Stream::addFile(const QString &path, qint64 length, const std::atomic_bool *cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    FileAccess::adviseSequentialRead(file.handle());
    for (qint64 left = length; left > 0;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return false;
        QByteArray chunk(std::min(left, fileChunkBytes), Qt::Uninitialized);
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read <= 0)
            return false;
        chunk.truncate(read);
        add(chunk);
        left -= read;
    }
    return true;
}

std::optional<QByteArray> Sha256Stream::finish()
{
    m_size = 0;
    return m_worker->finishAndRestart(false);
}
