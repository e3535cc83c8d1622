#include "update/PartialDownload.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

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
    QFile file(recordPath(updatesDir));
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxRecordBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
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
    QSaveFile file(recordPath(updatesDir));
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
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
