#include "workbench/HttpCacheClearing.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEngineProfile>

#include <sys/stat.h>

namespace HttpCacheClearing {

namespace {
constexpr int pollMs = 50;
constexpr int longestWaitMs = 10'000;
} // namespace

QString cacheFolder(const QWebEngineProfile *profile)
{
    return profile->cachePath() + QStringLiteral("/Cache");
}

Snapshot entries(const QString &folder)
{
    // One file per stream of an entry: 16 hex digits of the key's hash and the stream.
    static const QRegularExpression entryName(QStringLiteral("^[0-9a-f]{16}_[0-9a-z]+$"));
    Snapshot snapshot;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!entryName.match(it.fileName()).hasMatch())
            continue;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            snapshot.insert(path, quint64(info.st_ino));
    }
    return snapshot;
}

bool cleared(const Snapshot &before, const Snapshot &now)
{
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto found = now.constFind(it.key());
        if (found != now.cend() && found.value() == it.value())
            return false;
    }
    return true;
}

void start(QWebEngineProfile *profile, QObject *context, std::function<void()> done)
{
    clearAndWait(cacheFolder(profile), [profile] { profile->clearHttpCache(); }, context, std::move(done));
}

void clearAndWait(const QString &folder, const std::function<void()> &clear, QObject *context,
                  std::function<void()> done)
{
    const Snapshot before = entries(folder);
    clear();

    auto *poll = new QTimer(context);
    poll->setInterval(pollMs);
    const QDeadlineTimer deadline(longestWaitMs);
    QObject::connect(poll, &QTimer::timeout, context, [poll, folder, before, deadline, done = std::move(done)] {
        if (!cleared(before, entries(folder)) && !deadline.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        done();
    });
    poll->start();
}

} // namespace HttpCacheClearing
