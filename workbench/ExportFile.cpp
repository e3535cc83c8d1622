#include "workbench/ExportFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ExportFile {

namespace {

// What a file the user creates gets: 0666 less the umask. Read from a file made for the
// purpose, as asking umask() would change it for the engine's threads for a moment.
mode_t newFileMode(const QByteArray &besideFile)
{
    const QByteArray probe = besideFile + ".mode";
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0644;
    struct stat info {};
    const mode_t mode = ::fstat(fd, &info) == 0 ? (info.st_mode & 0777) : 0644;
    ::close(fd);
    ::unlink(probe.constData());
    return mode;
}

bool copyAll(int in, int out)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = ::write(out, buffer + done, size_t(got - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return false;
            done += written;
        }
    }
}

// Across file systems: the copy is complete under a name of its own before it takes target's.
bool copyIntoPlace(int in, const QByteArray &source, const QByteArray &target, mode_t mode)
{
    QByteArray part = target + ".part-XXXXXX";
    const int out = ::mkostemp(part.data(), O_CLOEXEC);
    if (out < 0)
        return false;
    bool ok = ::fchmod(out, mode) == 0 && copyAll(in, out) && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
    if (ok)
        ok = ::rename(part.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(part.constData());
        return false;
    }
    ::unlink(source.constData());
    return true;
}

} // namespace

QString makePrivateFolder(const QString &parent)
{
    const QByteArray base = QFile::encodeName(parent);
    if (::mkdir(base.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    const int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
    if (ok && (info.st_mode & 07777) != 0700)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!ok)
        return {};
    QByteArray folder = base + "/XXXXXX";
    if (!::mkdtemp(folder.data()))
        return {};
    return QFile::decodeName(folder);
}

bool moveIntoPlace(const QString &source, const QString &target)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    if (ok) {
        ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
        const mode_t mode = newFileMode(from);
        ok = ::fchmod(in, mode) == 0;
        // rename replaces whatever is at target, a link included, and never writes through it.
        if (ok && ::rename(from.constData(), to.constData()) != 0)
            ok = errno == EXDEV && copyIntoPlace(in, from, to, mode);
    }
    ::close(in);
    return ok;
}

void removeFolder(const QString &folder)
{
    // Links inside are removed, not followed.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

} // namespace ExportFile
