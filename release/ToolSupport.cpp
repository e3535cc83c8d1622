#include "ToolSupport.h"

#include "platform/CacheFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ReleaseTool {

namespace {

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

QString codePoint(char32_t c)
{
    return QStringLiteral("U+") + QStringLiteral("%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

} // namespace

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

int fail(const QString &message)
{
    err() << "quelmari-release: " << escaped(message) << "\n";
    err().flush();
    return 1;
}

void warn(const QString &message)
{
    err() << "quelmari-release: warning: " << escaped(message) << "\n";
    err().flush();
}

bool isControlOrFormat(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || QChar::category(c) == QChar::Other_Format;
}

QString escaped(const QString &text)
{
    QString result;
    for (const char32_t c : text.toUcs4()) {
        if (isControlOrFormat(c))
            result += u'<' + codePoint(c) + u'>';
        else
            result += QString::fromUcs4(&c, 1);
    }
    return result;
}

std::optional<Unprintable> firstControlOrFormat(const QString &text)
{
    qsizetype index = 0;
    for (const char32_t c : text.toUcs4()) {
        if (isControlOrFormat(c)) {
            QString description = (QChar::category(c) == QChar::Other_Format ? QStringLiteral("the format character ")
                                                                             : QStringLiteral("the control character "))
                + codePoint(c);
            if (c == 0xFEFF)
                description += QStringLiteral(" (a byte order mark)");
            return Unprintable{description, index};
        }
        ++index;
    }
    return std::nullopt;
}

std::optional<QByteArray> readFile(const QString &path, QString *error, qint64 limit, FileKind kind)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (kind == FileKind::Regular && ::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1 is %2, not a regular file").arg(path, kindOf(info.st_mode));
        return std::nullopt;
    }
    // O_NONBLOCK: whatever took the name's place since is not waited on either.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | (kind == FileKind::Regular ? O_NONBLOCK : 0));
    if (fd < 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemError(errno));
        return std::nullopt;
    }
    if (kind == FileKind::Regular) {
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            *error = QStringLiteral("%1 is %2, not a regular file").arg(path, kindOf(info.st_mode));
            ::close(fd);
            return std::nullopt;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    QByteArray content;
    char buffer[16 * 1024];
    int code = 0;
    while (content.size() <= limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            code = errno;
        if (got <= 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    if (code != 0) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, systemError(code));
        return std::nullopt;
    }
    if (content.size() > limit) {
        *error = QStringLiteral("%1 is too large").arg(path);
        return std::nullopt;
    }
    return content;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QString reason;
    if (!CacheFile::writeReplacing(path, bytes, 0644, &reason)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
        return false;
    }
    return true;
}

} // namespace ReleaseTool
