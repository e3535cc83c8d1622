#include "cleanup/InstallerDiscovery.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/LogicOnly.h"

namespace InstallerDiscovery {

namespace {

constexpr QByteArrayView downloadsPrefix("quelmari-design");
constexpr QByteArrayView imageSuffix(".dmg");

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool asciiFoldedEquals(const char *bytes, QByteArrayView lowerAscii)
{
    for (qsizetype i = 0; i < lowerAscii.size(); ++i)
        if (asciiLower(bytes[i]) != lowerAscii[i])
            return false;
    return true;
}

// Cheap byte checks that every match passes. Under the default lower-case mapping only the
// ASCII letters themselves lower-case to the ASCII letters of these patterns (U+0130 becomes
// "i" plus a combining dot, which can never match), so the real test below only confirms.
bool mayBeImage(const char *name, size_t length, Folder folder)
{
    if (length < size_t(imageSuffix.size()) || !asciiFoldedEquals(name + length - imageSuffix.size(), imageSuffix))
        return false;
    if (folder == Folder::UpdateCache)
        return length > size_t(imageSuffix.size());
    return length >= size_t(downloadsPrefix.size() + imageSuffix.size())
        && asciiFoldedEquals(name, downloadsPrefix);
}

bool isImageName(const QString &name, Folder folder)
{
    return folder == Folder::Downloads ? isDownloadedInstallerName(name) : isCachedInstallerName(name);
}

qint64 sizeFromStat(const struct stat &st)
{
    return S_ISDIR(st.st_mode) ? 0 : qint64(st.st_size);
}

} // namespace

bool isDownloadedInstallerName(const QString &name)
{
    const QString lower = name.toLower();
    return lower.startsWith(QLatin1StringView(downloadsPrefix)) && lower.endsWith(QLatin1StringView(imageSuffix));
}

bool isCachedInstallerName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading full stop marks a hidden name, not an extension.
    return dot > 0 && QStringView(name).sliced(dot + 1).toString().toLower() == QLatin1StringView("dmg");
}

QList<InstallerImage> listInstallerImages(const QString &dir, Folder folder)
{
    QList<InstallerImage> found;
    if (dir.isEmpty())
        return found;
    DIR *stream = ::opendir(QFile::encodeName(dir).constData());
    if (!stream)
        return found;
    const int dirFd = ::dirfd(stream);
    const QString prefix = dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/');

    // Only the matches are decoded and stat'ed; everything else is a few byte compares.
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(stream);
        if (!entry)
            break;
        const char *raw = entry->d_name;
        if (raw[0] == '.') // hidden, and "." and ".."
            continue;
        const size_t length = std::strlen(raw);
        if (!mayBeImage(raw, length, folder))
            continue;
        const QByteArray rawName(raw, qsizetype(length));
        const QString name = QFile::decodeName(rawName);
        if (!isImageName(name, folder))
            continue;
        qint64 size = 0;
        struct stat st;
        if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
#ifdef UF_HIDDEN
            if (st.st_flags & UF_HIDDEN)
                continue;
#endif
            size = sizeFromStat(st);
        }
        QByteArray nativePath;
        if (QFile::encodeName(name) != rawName)
            nativePath = QFile::encodeName(prefix) + rawName;
        found.append(InstallerImage{prefix + name, name, size, nativePath});
    }
    const bool failed = errno != 0;
    ::closedir(stream);
    if (failed) // a listing that broke off counts as no listing
        found.clear();
    return found;
}

qint64 sizeOf(const InstallerImage &image)
{
    if (image.listedSize)
        return *image.listedSize;
    struct stat st;
    const QByteArray path = image.nativePath.isEmpty() ? QFile::encodeName(image.path) : image.nativePath;
    if (::lstat(path.constData(), &st) != 0)
        return 0;
    return sizeFromStat(st);
}

} // namespace InstallerDiscovery
