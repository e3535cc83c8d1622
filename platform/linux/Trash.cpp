// The freedesktop.org Trash, written here for every name: the home Trash ("$XDG_DATA_HOME/Trash")
// for files on its file system, a top directory's Trash for files on another one. Qt's
// QFile::moveToTrash writes "Path=" without percent-encoding, so a name holding "%" comes back
// under another name, or not at all; and it cannot reach a name that is not UTF-8.
#include "platform/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace {

QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

// The path's bytes, absolute, without trailing slashes; "." and ".." are resolved by name only,
// so a symbolic link is trashed itself, never what it points to.
QByteArray absoluteBytes(const QString &path)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The top of the file system that holds `path`: the highest folder above it on the same device.
QByteArray topDirectoryOf(const QByteArray &path, dev_t device)
{
    QByteArray top = parentOf(path);
    while (top != "/") {
        const QByteArray up = parentOf(top);
        struct stat st;
        if (::lstat(up.constData(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    return top;
}

// A folder of this user's that is really a folder (not a link to one), made if missing.
bool ownFolder(const QByteArray &path, mode_t mode)
{
    if (::mkdir(path.constData(), mode) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

bool trashFolders(const QByteArray &trash)
{
    return ownFolder(trash + "/files", 0700) && ownFolder(trash + "/info", 0700);
}

struct TrashDir
{
    QByteArray path;   // holds "files" and "info"
    QByteArray prefix; // taken off the original path in "Path=": empty for the home Trash
};

// Where a file on a file system other than the home Trash's goes: "$topdir/.Trash/$uid" when the
// administrator made "$topdir/.Trash" a sticky folder, else "$topdir/.Trash-$uid".
std::optional<TrashDir> topDirectoryTrash(const QByteArray &top)
{
    const QByteArray uid = QByteArray::number(qulonglong(::getuid()));
    const QByteArray base = top == "/" ? QByteArray() : top;
    const QByteArray shared = base + "/.Trash";
    struct stat st;
    if (::lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const QByteArray mine = shared + '/' + uid;
        if (ownFolder(mine, 0700) && trashFolders(mine))
            return TrashDir{mine, base + '/'};
    }
    const QByteArray own = base + "/.Trash-" + uid;
    if (ownFolder(own, 0700) && trashFolders(own))
        return TrashDir{own, base + '/'};
    return std::nullopt;
}

// Into `files` without replacing anything already there.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// The freedesktop way: the entry's ".trashinfo" is claimed first (O_EXCL), its Path carries the
// original path percent-encoded, then the file is renamed in under the same name. A name taken
// in either folder moves on to "<name>.1", "<name>.2", … A file that cannot be renamed in (on
// another file system, held in place) stays where it is, and its claim is given back.
bool moveInto(const TrashDir &trash, const QByteArray &path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const QByteArray original = trash.prefix.isEmpty() || !path.startsWith(trash.prefix) ? path : path.mid(trash.prefix.size());
    const QByteArray info = "[Trash Info]\nPath=" + original.toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
    for (int n = 0; n < 1000; ++n) {
        const QByteArray entry = n == 0 ? name : name + '.' + QByteArray::number(n);
        const QByteArray infoPath = trash.path + "/info/" + entry + ".trashinfo";
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false; // a name too long for its entry, among others
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        if (written && renameNoReplace(path, trash.path + "/files/" + entry))
            return true;
        const int renameError = errno;
        ::unlink(infoPath.constData());
        if (written && renameError == EEXIST)
            continue; // a file without its record already has this name
        return false;
    }
    return false;
}

} // namespace

namespace Trash {

// The home Trash is made here when missing (with the data home, which a fresh account may not
// have yet), and must take a new record: otherwise nothing is moved.
bool prepare()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(dataHome);
    const QString trash = homeTrash();
    if (QDir(dataHome).mkdir(QStringLiteral("Trash")))
        QFile::setPermissions(trash, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(trash).mkdir(QStringLiteral("files"));
    QDir(trash).mkdir(QStringLiteral("info"));
    if (!QFileInfo(trash + QStringLiteral("/files")).isDir() || !QFileInfo(trash + QStringLiteral("/info")).isDir())
        return false;
    QTemporaryFile probe(trash + QStringLiteral("/info/.quelmari-XXXXXX.trashinfo"));
    return probe.open();
}

bool moveToTrash(const QString &path, const QByteArray &nativePath)
{
    const QByteArray bytes = nativePath.isEmpty() ? absoluteBytes(path) : nativePath;
    if (bytes.isEmpty() || bytes == "/")
        return false;
    struct stat file;
    struct stat home;
    const QByteArray homeTrashPath = QFile::encodeName(homeTrash());
    if (::lstat(bytes.constData(), &file) != 0 || ::stat(homeTrashPath.constData(), &home) != 0)
        return false;
    if (file.st_dev == home.st_dev)
        return moveInto(TrashDir{homeTrashPath, {}}, bytes);
    if (const auto topTrash = topDirectoryTrash(topDirectoryOf(bytes, file.st_dev)))
        return moveInto(*topTrash, bytes);
    return false;
}

} // namespace Trash
