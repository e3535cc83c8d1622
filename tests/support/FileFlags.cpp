#include "FileFlags.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif
#include <unistd.h>

bool setImmutable(const QString &path, bool on)
{
#ifdef Q_OS_LINUX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
#else
    Q_UNUSED(path);
    Q_UNUSED(on);
    return false;
#endif
}

std::function<void()> refuseNewEntries(const QString &folder)
{
    if (::geteuid() == 0) {
        if (!setImmutable(folder, true))
            return {};
        return [folder] { setImmutable(folder, false); };
    }
    const QFile::Permissions before = QFile::permissions(folder);
    if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner))
        return {};
    return [folder, before] { QFile::setPermissions(folder, before); };
}
