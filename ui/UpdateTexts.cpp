#include "ui/UpdateTexts.h"

#include "core/ByteFormat.h"
#include "update/FailedInstall.h"
#include "update/ReleaseManifest.h"

#include <QStringList>

namespace UpdateTexts {

using Outcome = UpdateCheckDecision::Outcome;

QString offerText(const QString &currentVersion, const ReleaseManifest &manifest)
{
    QStringList lines;
    for (const QString &note : manifest.notes)
        lines.append(QStringLiteral("• ") + note);
    return QStringLiteral("当前版本：v") + currentVersion + QStringLiteral(" → 最新版本：v") + manifest.version
        + QStringLiteral("（约 ") + formatBytes(manifest.macos ? manifest.macos->size : 0)
        + QStringLiteral("）\n\n更新内容：\n") + lines.join(u'\n');
}

std::optional<AlertRequest> checkAlert(const UpdateCheckDecision &decision, const QString &currentVersion)
{
    switch (decision.outcome) {
    case Outcome::Nothing:
        return std::nullopt;
    case Outcome::ConnectionFailure:
        return AlertRequest::notice(QStringLiteral("检查更新失败"),
                                    QStringLiteral("无法连接更新服务器：") + transportFailure(decision.connectionFailure));
    case Outcome::InvalidManifest:
        return AlertRequest::notice(QStringLiteral("检查更新失败"),
                                    QStringLiteral("暂未获取到有效的版本清单，请稍后重试。"));
    case Outcome::InvalidSignature:
        return AlertRequest::notice(QStringLiteral("检查更新失败"),
                                    QStringLiteral("版本清单的签名校验未通过，请稍后重试。"));
    case Outcome::ExpiredManifest:
        return AlertRequest::notice(QStringLiteral("检查更新失败"),
                                    QStringLiteral("版本清单已过期，请检查系统时间或稍后重试。"));
    case Outcome::UpToDate:
        return AlertRequest::notice(QStringLiteral("已是最新版本"), QStringLiteral("当前运行 Quelmari Design v")
                                        + currentVersion + QStringLiteral("，无需更新。"));
    case Outcome::Offer:
    case Outcome::CompulsoryOffer:
        break;
    }
    if (!decision.manifest)
        return std::nullopt;
    const bool compulsory = decision.outcome == Outcome::CompulsoryOffer;
    AlertRequest offer;
    offer.messageText = (compulsory ? QStringLiteral("需要更新至 Quelmari Design v") : QStringLiteral("发现新版本 Quelmari Design v"))
        + decision.manifest->version;
    offer.informativeText = offerText(currentVersion, *decision.manifest);
    offer.style = compulsory ? AlertStyle::Warning : AlertStyle::Informational;
    // Its only button downloads and restarts: Escape and closing must not press it.
    offer.buttonRequired = compulsory;
    offer.buttons = compulsory ? QStringList{QStringLiteral("立即更新")}
                               : QStringList{QStringLiteral("立即更新"), QStringLiteral("下次再说"), QStringLiteral("跳过此版本")};
    return offer;
}

QString transportFailure(const TransportFailure &failure)
{
    using Kind = TransportFailure::Kind;
    switch (failure.kind) {
    case Kind::ConnectionRefused:
        return QStringLiteral("服务器拒绝了连接。");
    case Kind::RemoteHostClosed:
        return QStringLiteral("服务器意外断开了连接。");
    case Kind::HostNotFound:
        return QStringLiteral("找不到指定的服务器。");
    case Kind::TimedOut:
        return QStringLiteral("请求超时。");
    case Kind::TlsHandshake:
        return QStringLiteral("无法与服务器建立安全连接。");
    case Kind::TooManyRedirects:
        return QStringLiteral("重定向次数过多。");
    case Kind::InsecureRedirect:
        return QStringLiteral("服务器重定向到了不安全的地址。");
    case Kind::Proxy:
        return QStringLiteral("无法通过代理服务器连接。");
    case Kind::UnknownProtocol:
        return QStringLiteral("不支持该地址的协议。");
    case Kind::NetworkDown:
        return QStringLiteral("网络连接已中断。");
    case Kind::WrongLength:
        return QStringLiteral("服务器返回的文件大小与版本清单不符。");
    case Kind::Other:
        break;
    }
    return QStringLiteral("网络错误（") + failure.systemDescription + QStringLiteral("）。");
}

AlertRequest failedInstallNotice(const FailedInstall &failure, const QString &runningVersion, bool packageRemoved)
{
    using Step = FailedInstall::Step;
    // One pass of arg(), so that a version holding "%2" stays as it is.
    const QString &version = failure.version;
    const bool known = !version.isEmpty();
    const QString size = formatBytes(failure.neededBytes);
    // Only the places a text has are filled: arg() warns about a value with no place.
    const auto named = [&](const QString &withVersion, const QString &without) {
        if (known)
            return withVersion.contains(u"%2") ? withVersion.arg(version, size) : withVersion.arg(version);
        return without.contains(u"%1") ? without.arg(size) : without;
    };
    QString reason;
    switch (failure.step) {
    case Step::Attach:
        reason = named(QStringLiteral("无法打开 v%1 的安装包"), QStringLiteral("无法打开更新的安装包"));
        break;
    case Step::NoApplication:
        reason = named(QStringLiteral("v%1 的安装包中没有 Quelmari Design 应用"),
                       QStringLiteral("更新的安装包中没有 Quelmari Design 应用"));
        break;
    case Step::Space:
        reason = failure.neededBytes > 0
            ? named(QStringLiteral("磁盘空间不足，安装 v%1 需要约 %2 可用空间"),
                    QStringLiteral("磁盘空间不足，安装更新需要约 %1 可用空间"))
            : named(QStringLiteral("磁盘空间不足，无法安装 v%1"), QStringLiteral("磁盘空间不足，无法安装更新"));
        break;
    case Step::Copy:
        reason = named(QStringLiteral("无法复制 v%1 的应用文件"), QStringLiteral("无法复制更新的应用文件"));
        break;
    case Step::Swap:
        reason = QStringLiteral("无法替换已安装的 Quelmari Design");
        break;
    case Step::Verify:
        reason = named(QStringLiteral("v%1 的安装包在校验后被改动"), QStringLiteral("更新的安装包在校验后被改动"));
        break;
    case Step::Executable:
        reason = named(QStringLiteral("v%1 的安装包中的应用不完整"), QStringLiteral("更新的安装包中的应用不完整"));
        break;
    case Step::Version:
        reason = named(QStringLiteral("安装包中的应用不是 v%1"), QStringLiteral("安装包中的应用不是所提供的版本"));
        break;
    case Step::Machine:
        reason = named(QStringLiteral("v%1 的安装包与本机不符"), QStringLiteral("更新的安装包与本机不符"));
        break;
    case Step::Signature:
        reason = named(QStringLiteral("v%1 的应用签名无效"), QStringLiteral("更新的应用签名无效"));
        break;
    case Step::NoStart:
        reason = named(QStringLiteral("v%1 无法启动"), QStringLiteral("更新的版本无法启动"));
        break;
    case Step::Unknown:
        reason = named(QStringLiteral("v%1 安装时出错"), QStringLiteral("更新安装时出错"));
        break;
    }
    QString informative = reason + QStringLiteral("。已保留当前版本 v") + runningVersion;
    informative += packageRemoved ? QStringLiteral("，安装包已删除。") : QStringLiteral("。");
    return AlertRequest::notice(QStringLiteral("更新未能安装"), informative);
}

AlertRequest failureAlert(const UpdateFailure &failure)
{
    using Kind = UpdateFailure::Kind;
    switch (failure.kind) {
    case Kind::InvalidAddress:
        return AlertRequest::notice(QStringLiteral("更新地址无效"), failure.detail);
    case Kind::InvalidFileName:
        return AlertRequest::notice(QStringLiteral("保存更新包失败"), QStringLiteral("版本清单中的文件名无效：") + failure.detail);
    case Kind::CannotStore:
        return AlertRequest::notice(QStringLiteral("保存更新包失败"), failure.detail);
    case Kind::Transfer:
        return AlertRequest::notice(QStringLiteral("下载更新失败"),
                                    failure.transport ? transportFailure(*failure.transport) : failure.detail);
    case Kind::Verification:
        return AlertRequest::notice(QStringLiteral("安装包校验未通过"),
                                    QStringLiteral("SHA-256 哈希不匹配，已自动丢弃该更新包，请稍后重试。"));
    case Kind::TargetNotWritable:
        return AlertRequest::notice(QStringLiteral("启动安装器失败"),
                                    QStringLiteral("没有写入“") + failure.detail
                                        + QStringLiteral("”的权限，无法安装更新。"));
    case Kind::InstallerStart:
        break;
    }
    return AlertRequest::notice(QStringLiteral("启动安装器失败"), failure.detail);
}

QString panelTitle()
{
    return QStringLiteral("正在更新 Quelmari Design");
}

QString panelInitialStatus()
{
    return QStringLiteral("正在下载更新…");
}

QString downloadingStatus(const QString &version)
{
    return QStringLiteral("正在下载 v") + version + QStringLiteral("…");
}

QString reconnectingStatus()
{
    return QStringLiteral("网络连接中断，正在重新连接…");
}

QString progressDetail(const DownloadProgress &progress)
{
    const QString count = formatBytes(progress.received) + QStringLiteral(" / ") + formatBytes(progress.total);
    return progress.includesEarlierTransfer ? QStringLiteral("已下载 ") + count : count;
}

QString verifyingStatus()
{
    return QStringLiteral("正在校验安装包完整性 (SHA-256)…");
}

QString preparingInstallStatus()
{
    return QStringLiteral("校验通过，正在准备安装并重启…");
}

QString preparingInstallDetail()
{
    return QStringLiteral("请稍候");
}

} // namespace UpdateTexts
