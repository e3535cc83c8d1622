#include "workbench/HttpCacheClearing.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEngineProfile>

#include <fcntl.h>
#include <sys/stat.h>

namespace HttpCacheClearing {

namespace {
constexpr int pollMs = 50;
constexpr int longestWaitMs = 10'000;
constexpr qint64 endBytes = 4096;

qint64 nanoseconds(qint64 seconds, qint64 nanos)
{
    return seconds * 1'000'000'000 + nanos;
}

QByteArray endsDigest(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(file.read(endBytes));
    if (size > endBytes && file.seek(qMax(endBytes, size - endBytes)))
        hash.addData(file.read(endBytes));
    return hash.result();
}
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
        const EntryIdentity identity = identify(path);
        if (identity.size >= 0)
            snapshot.insert(path, identity);
    }
    return snapshot;
}

EntryIdentity identify(const QString &path)
{
    EntryIdentity identity;
    const QByteArray name = QFile::encodeName(path);
#if defined(__linux__) && defined(STATX_BTIME)
    struct statx info {};
    if (::statx(AT_FDCWD, name.constData(), 0, STATX_INO | STATX_SIZE | STATX_CTIME | STATX_BTIME, &info) != 0)
        return identity;
    identity.inode = info.stx_ino;
    identity.size = qint64(info.stx_size);
    identity.changeNs = nanoseconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec);
    if (info.stx_mask & STATX_BTIME)
        identity.birthNs = nanoseconds(info.stx_btime.tv_sec, info.stx_btime.tv_nsec);
#else
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        return identity;
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
#if defined(__APPLE__)
    identity.changeNs = nanoseconds(info.st_ctimespec.tv_sec, info.st_ctimespec.tv_nsec);
    identity.birthNs = nanoseconds(info.st_birthtimespec.tv_sec, info.st_birthtimespec.tv_nsec);
#else
    identity.changeNs = nanoseconds(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
#endif
#endif
    identity.endsDigest = endsDigest(path, identity.size);
    return identity;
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
