#include "update/UpdateRecovery.h"

#include "core/AppConfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace UpdateRecovery {

namespace {

// Deletes everything below the open folder dirFd, without following symbolic links; read-only
// folders (an image may carry them) are made writable for their owner first.
bool removeContents(int dirFd)
{
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat info {};
        if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        if (S_ISDIR(info.st_mode)) {
            if ((info.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmodat(dirFd, name, (info.st_mode & 07777) | S_IRWXU, 0);
            const int child = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !removeContents(child))
                ok = false;
            if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
                ok = false;
        } else if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

QStringList entries(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

bool removeTree(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(native.constData(), (info.st_mode & 07777) | S_IRWXU);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    removeContents(fd);
    return ::rmdir(native.constData()) == 0;
}

int removeStagingFolders(const QString &bundlePath)
{
    const QFileInfo bundle(bundlePath);
    const QString parent = bundle.absolutePath();
    const QString bundleCanonical = bundle.canonicalFilePath();
    int removed = 0;
    for (const QString &name : entries(parent, QStringLiteral(".quelmari-update-*"))) {
        const QString path = parent + u'/' + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid())
            continue;
        // A bundle started from the staging folder (its old place would not take it back).
        if (!bundleCanonical.isEmpty() && bundleCanonical.startsWith(info.canonicalFilePath() + u'/'))
            continue;
        if (removeTree(path))
            ++removed;
    }
    return removed;
}

int removeEmptyMountPoints(const QString &folder, int minAgeSeconds)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minAgeSeconds);
    int removed = 0;
    for (const QString &name : entries(folder, QStringLiteral("quelmari-update-*"))) {
        const QString path = folder + u'/' + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid() || info.lastModified() > before)
            continue;
        // rmdir takes only an empty folder, and never a mounted volume.
        if (::rmdir(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    return removed;
}

int removePackageFolders(const QString &cacheRoot)
{
    int removed = 0;
    for (const QString &name : entries(cacheRoot, QStringLiteral("package-??????"))) {
        const QString path = cacheRoot + u'/' + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid())
            continue;
        if (removeTree(path))
            ++removed;
    }
    return removed;
}

void recover(const QString &bundlePath)
{
    removeStagingFolders(bundlePath);
    removeEmptyMountPoints(QString::fromLatin1(mountParent));
    removePackageFolders(AppConfig::cacheRoot());
}

} // namespace UpdateRecovery
