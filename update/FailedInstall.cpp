#include "update/FailedInstall.h"

#include "cleanup/PendingCleanupRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/LogicOnly.h"

FailedInstall FailedInstall::parse(const QByteArray &record)
{
    const QList<QByteArray> words = record.simplified().split(' ');
    FailedInstall failure;
    const QByteArray step = words.value(0);
    if (step == "attach")
        failure.step = Step::Attach;
    else if (step == "noapp")
        failure.step = Step::NoApplication;
    else if (step == "space")
        failure.step = Step::Space;
    else if (step == "copy")
        failure.step = Step::Copy;
    else if (step == "swap")
        failure.step = Step::Swap;
    else if (step == "nostart")
        failure.step = Step::NoStart;
    bool ok = false;
    const qint64 kilobytes = words.value(1).toLongLong(&ok);
    if (failure.step == Step::Space && ok && kilobytes > 0 && kilobytes < (qint64(1) << 53) / 1024)
        failure.neededBytes = kilobytes * 1024;
    return failure;
}

std::optional<FailedInstall> FailedInstall::consume(const QString &failureFile, const QString &pendingFile)
{
    QFile file(failureFile);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    FailedInstall failure = parse(file.read(256));
    file.close();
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
