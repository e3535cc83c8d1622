#include "update/UpdateCheckDecision.h"

#include "core/ByteFormat.h"
#include "core/Versions.h"

#include "platform/LogicOnly.h"

using Outcome = UpdateCheckDecision::Outcome;

UpdateCheckDecision decideUpdateCheck(const UpdateCheckResponse &response, const QString &currentVersion,
                                      const std::optional<QString> &skippedVersion, bool interactive)
{
    const auto interactiveOnly = [interactive](Outcome outcome) {
        return UpdateCheckDecision{interactive ? outcome : Outcome::Nothing, {}, {}};
    };

    if (response.transportError) {
        UpdateCheckDecision decision = interactiveOnly(Outcome::ConnectionFailure);
        if (interactive)
            decision.errorDescription = *response.transportError;
        return decision;
    }
    if (response.httpStatus != 200)
        return interactiveOnly(Outcome::InvalidManifest);
    std::optional<ReleaseManifest> manifest = ReleaseManifest::decode(response.body);
    if (!manifest || !manifest->macos)
        return interactiveOnly(Outcome::InvalidManifest);

    if (compareVersions(currentVersion, manifest->version) != ComparisonResult::OrderedAscending)
        return interactiveOnly(Outcome::UpToDate);

    // The minimum counts only once something newer has been found.
    const bool compulsory = manifest->minSupportedVersion && !manifest->minSupportedVersion->isEmpty()
        && compareVersions(currentVersion, *manifest->minSupportedVersion) == ComparisonResult::OrderedAscending;
    if (!interactive && !compulsory && skippedVersion && *skippedVersion == manifest->version)
        return {Outcome::Nothing, {}, {}};

    return {compulsory ? Outcome::CompulsoryOffer : Outcome::Offer, {}, std::move(manifest)};
}

QString updateOfferText(const QString &currentVersion, const ReleaseManifest &manifest)
{
    QStringList lines;
    for (const QString &note : manifest.notes)
        lines.append(QStringLiteral("• ") + note);
    return QStringLiteral("当前版本：v") + currentVersion + QStringLiteral(" → 最新版本：v") + manifest.version
        + QStringLiteral("（约 ") + formatBytes(manifest.macos ? manifest.macos->size : 0)
        + QStringLiteral("）\n\n更新内容：\n") + lines.join(u'\n');
}

std::optional<AlertRequest> updateCheckAlert(const UpdateCheckDecision &decision, const QString &currentVersion)
{
    switch (decision.outcome) {
    case Outcome::Nothing:
        return std::nullopt;
    case Outcome::ConnectionFailure:
        return AlertRequest::notice(QStringLiteral("检查更新失败"),
                                    QStringLiteral("无法连接更新服务器：") + decision.errorDescription);
    case Outcome::InvalidManifest:
        return AlertRequest::notice(QStringLiteral("检查更新失败"),
                                    QStringLiteral("暂未获取到有效的版本清单，请稍后重试。"));
    case Outcome::InvalidSignature:
        return AlertRequest::notice(QStringLiteral("检查更新失败"),
                                    QStringLiteral("版本清单的签名校验未通过，请稍后重试。"));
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
    offer.informativeText = updateOfferText(currentVersion, *decision.manifest);
    offer.style = compulsory ? AlertStyle::Warning : AlertStyle::Informational;
    // Its only button downloads and restarts: Escape and closing must not press it.
    offer.buttonRequired = compulsory;
    offer.buttons = compulsory ? QStringList{QStringLiteral("立即更新")}
                               : QStringList{QStringLiteral("立即更新"), QStringLiteral("下次再说"), QStringLiteral("跳过此版本")};
    return offer;
}
