// The freedesktop.org home Trash ("$XDG_DATA_HOME/Trash", with "files" and "info"). Qt's
// QFile::moveToTrash writes it for names it can reach; the rest is done here, and what Qt would
// do wrong is kept from it.
#include "platform/Trash.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace {

// The last path component; a trailing slash does not hide it.
QString nameOf(const QString &path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.section(QLatin1Char('/'), -1);
}

// Qt's freedesktop Trash retries with "<name>-NNNN" for as long as it cannot create the
// entry's "<name>.trashinfo", so a name too long for that file would never return from
// QFile::moveToTrash. Such a file is left where it is, like any other that cannot be moved.
bool trashCanRecord(const QString &name)
{
    constexpr qsizetype infoSuffix = sizeof("-0000.trashinfo") - 1;
    return QFile::encodeName(name).size() + infoSuffix <= NAME_MAX;
}

QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

// A name that is not UTF-8 has no QString that names it, so QFile::moveToTrash cannot reach
// it. Such a file goes into the home Trash by its bytes, the freedesktop way: the entry's
// ".trashinfo" is claimed first (O_EXCL), its Path carries the bytes percent-encoded, then the
// file is renamed in. A file on another file system stays where it is.
bool moveToHomeTrashByBytes(const QByteArray &path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const QByteArray trash = QFile::encodeName(homeTrash());
    const QByteArray info = "[Trash Info]\nPath=" + path.toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
    for (int n = 0; n < 1000; ++n) {
        const QByteArray entry = n == 0 ? name : name + '.' + QByteArray::number(n);
        const QByteArray infoPath = trash + "/info/" + entry + ".trashinfo";
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false; // a name too long for its entry, among others
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        if (written && ::rename(path.constData(), QByteArray(trash + "/files/" + entry).constData()) == 0)
            return true;
        ::unlink(infoPath.constData());
        return false;
    }
    return false;
}

} // namespace

namespace Trash {

// Qt's freedesktop Trash moves a file below the working directory when it cannot set up the
// home Trash, and retries for ever when "Trash/info" takes no new file. So the home Trash is
// set up here as Qt would do it, and a file of our own must fit into "info" first; otherwise
// nothing is moved. Qt's folders are made only when the data home exists, as in a fresh account
// it may not.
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
    if (!nativePath.isEmpty())
        return moveToHomeTrashByBytes(nativePath);
    if (!trashCanRecord(nameOf(path)))
        return false;
    return QFile::moveToTrash(path);
}

} // namespace Trash
