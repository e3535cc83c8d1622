#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <functional>

class QObject;
class QWebEngineProfile;

// Clearing the web profile's HTTP cache with a completion. The engine reports none, so the
// cache folder is watched until every entry that was there has been removed from disk.
namespace HttpCacheClearing {

// What tells one entry file from another written later at the same path. An inode number
// alone does not: the file system hands a freed one straight back. The times have
// nanoseconds but move in coarse ticks, so the bytes at both ends of the file count too (an
// entry fetched again carries new response times in its header).
struct EntryIdentity
{
    quint64 inode = 0;
    qint64 size = -1;
    qint64 birthNs = 0;  // 0 where the file system keeps no birth time
    qint64 changeNs = 0;
    QByteArray endsDigest;

    friend bool operator==(const EntryIdentity &, const EntryIdentity &) = default;
};

// Entry file (path) -> identity; the index files that survive a clearing are left out.
using Snapshot = QHash<QString, EntryIdentity>;

QString cacheFolder(const QWebEngineProfile *profile);
Snapshot entries(const QString &folder);
EntryIdentity identify(const QString &path);
// True when every entry of before is gone or has been replaced by a new file.
bool cleared(const Snapshot &before, const Snapshot &now);

// Starts the clearing; done runs once on context's thread when it is over, or after a bounded
// wait when the folder cannot tell (the notice must not be lost).
void start(QWebEngineProfile *profile, QObject *context, std::function<void()> done);
// The same for any clearing of folder.
void clearAndWait(const QString &folder, const std::function<void()> &clear, QObject *context,
                  std::function<void()> done);

} // namespace HttpCacheClearing
