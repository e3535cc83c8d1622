#include "platform/FileTree.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace FileTree {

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

} // namespace FileTree
