#include "update/FailedInstall.h"

#include "cleanup/PendingCleanupRecord.h"
#include "core/ByteFormat.h"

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

AlertRequest FailedInstall::notice(const QString &runningVersion, bool packageRemoved) const
{
    // One pass of arg(), so that a version holding "%2" stays as it is.
    const bool known = !version.isEmpty();
    const QString size = formatBytes(neededBytes);
    const auto named = [&](const QString &withVersion, const QString &without) {
        return known ? withVersion.arg(version, size) : without.arg(size);
    };
    QString reason;
    switch (step) {
    case Step::Attach:
        reason = named(QStringLiteral("无法打开 v%1 的安装包"), QStringLiteral("无法打开更新的安装包"));
        break;
    case Step::NoApplication:
        reason = named(QStringLiteral("v%1 的安装包中没有 Quelmari Design 应用"),
                       QStringLiteral("更新的安装包中没有 Quelmari Design 应用"));
        break;
    case Step::Space:
        reason = neededBytes > 0 ? named(QStringLiteral("磁盘空间不足，安装 v%1 需要约 %2 可用空间"),
                                         QStringLiteral("磁盘空间不足，安装更新需要约 %1 可用空间"))
                                 : named(QStringLiteral("磁盘空间不足，无法安装 v%1"), QStringLiteral("磁盘空间不足，无法安装更新"));
        break;
    case Step::Copy:
        reason = named(QStringLiteral("无法复制 v%1 的应用文件"), QStringLiteral("无法复制更新的应用文件"));
        break;
    case Step::Swap:
        reason = QStringLiteral("无法替换已安装的 Quelmari Design");
        break;
    case Step::Unknown:
        reason = named(QStringLiteral("v%1 安装时出错"), QStringLiteral("更新安装时出错"));
        break;
    }
    QString informative = reason + QStringLiteral("。已保留当前版本 v") + runningVersion;
    informative += packageRemoved ? QStringLiteral("，安装包已删除。") : QStringLiteral("。");
    return AlertRequest::notice(QStringLiteral("更新未能安装"), informative);
}
