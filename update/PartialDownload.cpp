#include "update/PartialDownload.h"

#include "platform/CacheFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace {

const QString dataName = QStringLiteral("/.package.partial");
const QString recordName = QStringLiteral("/.package.partial.json");
// A record is a few hundred bytes; anything far larger is not one of ours.
constexpr qint64 maxRecordBytes = 64 * 1024;

bool parseCount(QByteArrayView text, qint64 *value)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}

} // namespace

bool PartialDownload::isFor(const QString &otherUrl, const QString &otherSha256, qint64 otherSize) const
{
    return url == otherUrl && size == otherSize && !sha256.trimmed().isEmpty()
        && sha256.trimmed().compare(otherSha256.trimmed(), Qt::CaseInsensitive) == 0;
}

QByteArray PartialDownload::validator() const
{
    return etag.isEmpty() ? lastModified : etag;
}

QString PartialDownload::dataPath(const QString &updatesDir)
{
    return updatesDir + dataName;
}

QString PartialDownload::recordPath(const QString &updatesDir)
{
    return updatesDir + recordName;
}

std::optional<PartialDownload> PartialDownload::read(const QString &updatesDir)
{
    // One byte past the cap tells a record that is too large from one that fits.
    QByteArray text;
    if (!CacheFile::readRegularNoFollow(recordPath(updatesDir), maxRecordBytes + 1, &text) || text.size() > maxRecordBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text);
    const QJsonObject object = document.object();
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue sha256 = object.value(QStringLiteral("sha256"));
    const QJsonValue size = object.value(QStringLiteral("size"));
    const QJsonValue length = object.value(QStringLiteral("length"));
    if (!document.isObject() || !url.isString() || !sha256.isString() || !size.isDouble() || !length.isDouble())
        return std::nullopt;
    PartialDownload record;
    record.url = url.toString();
    record.sha256 = sha256.toString();
    record.size = size.toInteger(-1);
    record.length = length.toInteger(-1);
    record.etag = object.value(QStringLiteral("etag")).toString().toLatin1();
    record.lastModified = object.value(QStringLiteral("lastModified")).toString().toLatin1();
    return record;
}

bool PartialDownload::write(const QString &updatesDir) const
{
    QJsonObject object{{QStringLiteral("url"), url},
                       {QStringLiteral("sha256"), sha256},
                       {QStringLiteral("size"), size},
                       {QStringLiteral("length"), length}};
    if (!etag.isEmpty())
        object.insert(QStringLiteral("etag"), QString::fromLatin1(etag));
    if (!lastModified.isEmpty())
        object.insert(QStringLiteral("lastModified"), QString::fromLatin1(lastModified));
    return CacheFile::writeReplacing(recordPath(updatesDir), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

int PartialDownload::openData(const QString &updatesDir, QString *error)
{
    const QByteArray path = QFile::encodeName(dataPath(updatesDir));
    int code = 0;
    // Whatever else stands at the name (a link, say) is removed, never opened through; one
    // planted again in between fails the open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_NONBLOCK: a FIFO planted at the name must not hold the download.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        if (fd >= 0) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                return fd;
            }
            ::close(fd);
            code = EEXIST;
        } else if (code = errno; code != ELOOP) {
            break;
        }
        if (::unlink(path.constData()) != 0) {
            code = errno;
            break;
        }
    }
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return -1;
}

void PartialDownload::discard(const QString &updatesDir)
{
    QFile::remove(dataPath(updatesDir));
    QFile::remove(recordPath(updatesDir));
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArrayView rest = QByteArrayView(text).sliced(6).trimmed();
    const qsizetype dash = rest.indexOf('-');
    const qsizetype slash = rest.indexOf('/');
    if (dash <= 0 || slash <= dash + 1)
        return std::nullopt;
    ContentRange range;
    if (!parseCount(rest.first(dash), &range.first) || !parseCount(rest.sliced(dash + 1, slash - dash - 1), &range.last)
        || !parseCount(rest.sliced(slash + 1), &range.total))
        return std::nullopt;
    if (range.first > range.last || range.last >= range.total)
        return std::nullopt;
    return range;
}
