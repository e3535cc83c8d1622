#include "update/FailedInstall.h"

#include "cleanup/PendingCleanupRecord.h"
#include "core/Versions.h"
#include "platform/CacheFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include "platform/LogicOnly.h"

FailedInstall FailedInstall::parse(const QByteArray &record)
{
    const QList<QByteArray> words = record.simplified().split(' ');
    FailedInstall failure;
    // The words the apply script writes, one a step.
    static constexpr std::pair<const char *, Step> steps[] = {
        {"attach", Step::Attach},   {"noapp", Step::NoApplication}, {"space", Step::Space},
        {"copy", Step::Copy},       {"swap", Step::Swap},           {"verify", Step::Verify},
        {"executable", Step::Executable}, {"version", Step::Version}, {"machine", Step::Machine},
        {"signature", Step::Signature},   {"nostart", Step::NoStart},
    };
    for (const auto &[word, value] : steps) {
        if (words.value(0) == word)
            failure.step = value;
    }
    // The version the new one was, in case its own launch consumed the pending record first.
    if (failure.step == Step::NoStart && isVersionText(QString::fromLatin1(words.value(1))))
        failure.version = QString::fromLatin1(words.value(1));
    bool ok = false;
    const qint64 kilobytes = words.value(1).toLongLong(&ok);
    if (failure.step == Step::Space && ok && kilobytes > 0 && kilobytes < (qint64(1) << 53) / 1024)
        failure.neededBytes = kilobytes * 1024;
    return failure;
}

std::optional<FailedInstall> FailedInstall::consume(const QString &failureFile, const QString &pendingFile)
{
    // Only the script's own file: a link planted at the name is not followed.
    QByteArray record;
    if (!CacheFile::readRegularNoFollow(failureFile, 256, &record))
        return std::nullopt;
    FailedInstall failure = parse(record);
    QFile::remove(failureFile);
    // Nothing was installed: the pending record names what to remove, and must not announce an update.
    if (const auto pending = PendingCleanupRecord::consume(pendingFile)) {
        failure.version = pending->version;
        failure.packagePath = pending->dmgPath;
    }
    return failure;
}

bool FailedInstall::removePackage(const QString &updatesDir) const
{
    if (packagePath.isEmpty())
        return false;
    const QFileInfo package(packagePath);
    // Only a package of the update cache: the record is a file anyone of this user could write.
    const QString folder = QFileInfo(package.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || folder != QFileInfo(updatesDir).canonicalFilePath())
        return false;
    if (package.isSymLink() || !package.isFile())
        return false;
    return QFile::remove(package.absoluteFilePath());
}
