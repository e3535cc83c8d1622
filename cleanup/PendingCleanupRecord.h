#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Left by an update for the next launch, so that the new version can offer the package that
// carried it for the Trash. One compact JSON object in AppConfig::pendingCleanupFile().
struct PendingCleanupRecord
{
    QString dmgPath; // plain absolute path
    QString version; // the version the update installed
    QString source;  // always "auto_update" when written by the updater

    friend bool operator==(const PendingCleanupRecord &, const PendingCleanupRecord &) = default;

    QByteArray encode() const;
    // Nothing unless the bytes are one JSON object whose three members are all strings.
    static std::optional<PendingCleanupRecord> decode(const QByteArray &json);

    // Written whole beside path and renamed over it, so a link planted at path is replaced, never
    // written through; false when it could not be written.
    bool write(const QString &path) const;
    // dmgPath when it names a regular file (not a link) directly in updatesDir; nothing for
    // anything else a record may name, since any process of this user can write the record.
    std::optional<QString> packageIn(const QString &updatesDir) const;
    // Two paths and a version; anything longer is no record of ours.
    static constexpr qsizetype maxRecordBytes = 64 * 1024;
    // Reads and decodes the file (a regular file, not a link); a readable record is deleted before anyone looks at its path,
    // an unreadable one stays where it is.
    static std::optional<PendingCleanupRecord> consume(const QString &path);
};
