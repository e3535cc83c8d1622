/*
 * Turns a record of three strings into JSON and back, and carries it through a file that is
 * written once and taken once. write() stores the bytes of encode(); consume() reads them, passes
 * them to decode() and removes the file when they make a record. The path in a decoded record is
 * still unchecked at that point, so packageIn() has to be asked before the package is touched.
 */
#include "cleanup/PendingCleanupRecord.h"

#include "platform/CacheFile.h"

#include "platform/CacheFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/LogicOnly.h"

QByteArray PendingCleanupRecord::encode() const
{
    QJsonObject object;
    object.insert(QStringLiteral("dmgPath"), dmgPath);
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("source"), source);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PendingCleanupRecord> PendingCleanupRecord::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue dmgPath = object.value(QStringLiteral("dmgPath"));
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue source = object.value(QStringLiteral("source"));
    // A missing member is an undefined value and fails here too; toString() alone would turn it,
    // or a number, into an empty string.
    if (!dmgPath.isString() || !version.isString() || !source.isString())
        return std::nullopt;
    return PendingCleanupRecord{dmgPath.toString(), version.toString(), source.toString()};
}

bool PendingCleanupRecord::write(const QString &path) const
{
    return CacheFile::writeReplacing(path, encode());
}

std::optional<QString> PendingCleanupRecord::packageIn(const QString &updatesDir) const
{
    const QFileInfo package(dmgPath);
    // isFile() follows links, so a link to a regular file would pass without the isSymLink() test.
    if (dmgPath.isEmpty() || !package.isAbsolute() || package.isSymLink() || !package.isFile())
        return std::nullopt;
    // Directly in the updates folder, and that folder itself no link to somewhere else.
    const QFileInfo folder(updatesDir);
    if (folder.isSymLink() || !folder.isDir())
        return std::nullopt;
    const QString canonicalFolder = folder.canonicalFilePath();
    // Both sides are resolved, so a link higher up in either path makes no difference. For the
    // folder /c/updates, /c/updates/a.dmg passes and /c/updates/old/a.dmg does not. A path that
    // cannot be resolved gives an empty string, and two of those would compare equal.
    if (canonicalFolder.isEmpty() || QFileInfo(package.absolutePath()).canonicalFilePath() != canonicalFolder)
        return std::nullopt;
    return dmgPath;
}

std::optional<PendingCleanupRecord> PendingCleanupRecord::consume(const QString &path)
{
    // Read only as a regular file: a FIFO planted at the name would hold the launch, and a link
    // would make any file of the user's the record.
    QByteArray bytes;
    if (!CacheFile::readRegularNoFollow(path, maxRecordBytes, &bytes))
        return std::nullopt;
    auto record = decode(bytes);
    if (record)
        QFile::remove(path);
    return record;
}
