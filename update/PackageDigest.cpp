#include "update/PackageDigest.h"

#include "platform/FileAccess.h"

#include <QFile>

#include <openssl/evp.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/LogicOnly.h"

namespace {
// Pieces this small stay in the CPU cache between the copy out of the page cache and the digest;
// measured faster than megabyte pieces, which the digest then reads back from memory.
constexpr qint64 chunkBytes = 64 * 1024;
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

    const std::unique_ptr<char[]> buffer(new char[chunkBytes]);
    for (;;) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return std::nullopt;
        const qint64 read = file.read(buffer.get(), chunkBytes);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.get(), size_t(read)) != 1)
            return std::nullopt;
    }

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
// Enough to keep the digest busy while the writer waits on the disk; small beside a package.
constexpr qint64 maxQueuedBytes = 32 * 1024 * 1024;
constexpr qint64 fileChunkBytes = 1024 * 1024;
}

class Sha256Stream::Worker
{
public:
    Worker() : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
        m_thread = std::thread([this] { run(); });
    }

    ~Worker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void add(const QByteArray &bytes)
    {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [this] { return m_queuedBytes < maxQueuedBytes; });
        m_queue.push_back(bytes);
        m_queuedBytes += bytes.size();
        lock.unlock();
        m_wake.notify_one();
    }

    // Waits until every buffer is hashed; the context is then the caller's until the next add().
    void drain()
    {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

    std::optional<QByteArray> finishAndRestart()
    {
        drain();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        std::optional<QByteArray> result;
        if (m_ok && EVP_DigestFinal_ex(m_context.get(), digest, &length) == 1)
            result = QByteArray(reinterpret_cast<const char *>(digest), int(length));
        m_ok = EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
        return result;
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping
            const QByteArray bytes = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            if (m_ok && EVP_DigestUpdate(m_context.get(), bytes.constData(), size_t(bytes.size())) != 1)
                m_ok = false;
            lock.lock();
            m_busy = false;
            m_queuedBytes -= bytes.size();
            m_drained.notify_all();
        }
    }

    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context;
    bool m_ok = false; // the digest thread's while it hashes, the caller's after drain()

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

Sha256Stream::Sha256Stream() : m_worker(std::make_unique<Worker>())
{
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::reset()
{
    m_worker->finishAndRestart();
    m_size = 0;
}

void Sha256Stream::add(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_worker->add(bytes);
    m_size += bytes.size();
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
    return m_worker->finishAndRestart();
}
