/*
 * Replaces and reads files through descriptors, so that checks and data concern the same file.
 * writeReplacing() fills a temporary file and renames it only after every earlier step, close
 * included, has succeeded. readRegularNoFollow() takes its descriptor from openRegularNoFollow(),
 * which has already checked what was opened, and closes it itself.
 */
#include "platform/CacheFile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace CacheFile {

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool fail(QString *error, int code)
{
    if (error)
        *error = systemError(code);
    return false;
}

} // namespace

bool writeReplacing(const QString &path, QByteArrayView bytes, unsigned mode, QString *error)
{
    const QByteArray target = QFile::encodeName(path);
    // mkstemp creates the name exclusively (O_EXCL): nothing planted there is opened.
    QByteArray temporary = target + ".new-XXXXXX";
    // Puts the chosen characters over the X's in temporary, which rename and unlink use below.
    // Being beside the target keeps the rename within one file system.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, errno);
    // Keeps the first error, since close and unlink can change errno before it is reported.
    int code = 0;
    // mkostemp creates the file with mode 0600; fchmod then sets the wanted mode regardless of the
    // umask.
    if (::fchmod(fd, mode_t(mode)) != 0)
        code = errno;
    // A write may take fewer bytes than offered, so done advances by what was taken. An
    // interrupted call leaves code at 0 and is tried again.
    for (qsizetype done = 0; code == 0 && done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno != EINTR)
                code = errno;
            continue;
        }
        done += written;
    }
    if (::close(fd) != 0 && code == 0)
        code = errno;
    // rename replaces whatever the name is, a link included, and never writes through it.
    if (code == 0 && ::rename(temporary.constData(), target.constData()) != 0)
        code = errno;
    if (code != 0) {
        ::unlink(temporary.constData());
        return fail(error, code);
    }
    return true;
}

int openRegularNoFollow(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO planted at the name must not hold the caller.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Asks the open descriptor, not the name, which may lead to another file by now.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool readRegularNoFollow(const QString &path, qsizetype maxBytes, QByteArray *bytes)
{
    const int fd = openRegularNoFollow(path);
    if (fd < 0)
        return false;
    QByteArray content;
    char buffer[16 * 1024];
    bool ok = true;
    // A longer file is cut at maxBytes and still counts as read; an empty one gives no bytes and
    // true.
    while (content.size() < maxBytes) {
        const ssize_t got = ::read(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, maxBytes - content.size())));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    // After a failed read the caller's bytes stay as they were, not half filled.
    if (ok && bytes)
        *bytes = std::move(content);
    return ok;
}

} // namespace CacheFile
