#pragma once

#include <QHash>
#include <QString>
#include <functional>

class QObject;
class QWebEngineProfile;

// Clearing the web profile's HTTP cache with a completion. The engine reports none, so the
// cache folder is watched until every entry that was there has been removed from disk.
namespace HttpCacheClearing {

// Entry file (path) -> inode; the index files that survive a clearing are left out.
using Snapshot = QHash<QString, quint64>;

QString cacheFolder(const QWebEngineProfile *profile);
Snapshot entries(const QString &folder);
// True when every entry of before is gone or has been replaced by a new file.
bool cleared(const Snapshot &before, const Snapshot &now);

// Starts the clearing; done runs once on context's thread when it is over, or after a bounded
// wait when the folder cannot tell (the notice must not be lost).
void start(QWebEngineProfile *profile, QObject *context, std::function<void()> done);
// The same for any clearing of folder.
void clearAndWait(const QString &folder, const std::function<void()> &clear, QObject *context,
                  std::function<void()> done);

} // namespace HttpCacheClearing
