#include "update/UpdateCheckDecision.h"

#include "core/Versions.h"

#include "platform/LogicOnly.h"

using Outcome = UpdateCheckDecision::Outcome;

UpdateCheckDecision decideUpdateCheck(const UpdateCheckResponse &response, const QString &currentVersion,
                                      const std::optional<QString> &skippedVersion, bool interactive,
                                      const std::optional<RolloutPlace> &rollout)
{
    const auto interactiveOnly = [interactive](Outcome outcome) {
        return UpdateCheckDecision{interactive ? outcome : Outcome::Nothing, {}, {}};
    };

    if (response.transportError) {
        UpdateCheckDecision decision = interactiveOnly(Outcome::ConnectionFailure);
        if (interactive)
            decision.connectionFailure = *response.transportError;
        return decision;
    }
    if (response.tooLarge || response.httpStatus != 200)
        return interactiveOnly(Outcome::InvalidManifest);
    std::optional<ReleaseManifest> manifest = ReleaseManifest::decode(response.body);
    if (!manifest || !manifest->macos)
        return interactiveOnly(Outcome::InvalidManifest);

    if (compareVersions(currentVersion, manifest->version) != ComparisonResult::OrderedAscending)
        return interactiveOnly(Outcome::UpToDate);

    // The minimum counts only once something newer has been found.
    const bool compulsory = manifest->minSupportedVersion && !manifest->minSupportedVersion->isEmpty()
        && compareVersions(currentVersion, *manifest->minSupportedVersion) == ComparisonResult::OrderedAscending;
    // Asked for, or compulsory, a release is offered whatever its rollout says.
    if (!interactive && !compulsory && rollout && !RolloutGate::isDue(*manifest, *rollout))
        return {Outcome::Nothing, {}, {}};
    if (!interactive && !compulsory && skippedVersion && *skippedVersion == manifest->version)
        return {Outcome::Nothing, {}, {}};

    return {compulsory ? Outcome::CompulsoryOffer : Outcome::Offer, {}, std::move(manifest)};
}
