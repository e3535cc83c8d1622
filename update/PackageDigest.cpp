#include "update/PackageDigest.h"

#include <QFile>

#include <openssl/evp.h>

#include <fcntl.h>

#include <memory>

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
#ifdef Q_OS_LINUX
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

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
    // QString::trimmed() removes exactly the Unicode white space and line breaks.
    return QString::fromLatin1(digest->toHex()).compare(expected.trimmed(), Qt::CaseInsensitive) == 0;
}
