#include "update/SignedUpdateCheck.h"

#include "update/ManifestSignature.h"

#include <algorithm>

#include "platform/LogicOnly.h"

using Outcome = UpdateCheckDecision::Outcome;

namespace {

bool verifiesUnderAny(const QByteArray &manifest, const QByteArray &signature, const QList<QByteArray> &keys)
{
    return std::any_of(keys.cbegin(), keys.cend(), [&](const QByteArray &key) {
        return !key.isEmpty() && ManifestSignature::verify(manifest, signature, key);
    });
}

bool expiresAfter(const ReleaseManifest &manifest, const QDateTime &now)
{
    const std::optional<QDateTime> expiry =
        manifest.expires ? ReleaseManifest::readExpiry(*manifest.expires) : std::nullopt;
    return expiry && *expiry > now;
}

} // namespace

UpdateCheckDecision decideSignedUpdateCheck(const UpdateCheckResponse &manifest,
                                            const std::optional<UpdateCheckResponse> &signature,
                                            const QList<QByteArray> &publisherKeys, const QString &currentVersion,
                                            const std::optional<QString> &skippedVersion, bool interactive,
                                            const QDateTime &now, const std::optional<double> &rolloutDraw)
{
    const auto interactiveOnly = [interactive](Outcome outcome) {
        return UpdateCheckDecision{interactive ? outcome : Outcome::Nothing, {}, {}};
    };
    const bool isSigned = std::any_of(publisherKeys.cbegin(), publisherKeys.cend(),
                                      [](const QByteArray &key) { return !key.isEmpty(); });
    // Failures of the manifest itself keep their own outcomes.
    if (!isSigned || manifest.transportError || manifest.tooLarge || manifest.httpStatus != 200)
        return decideUpdateCheck(manifest, currentVersion, skippedVersion, interactive);

    if (signature && signature->transportError) {
        UpdateCheckDecision decision = interactiveOnly(Outcome::ConnectionFailure);
        if (interactive)
            decision.connectionFailure = *signature->transportError;
        return decision;
    }
    if (signature && signature->tooLarge)
        return interactiveOnly(Outcome::InvalidManifest);
    if (!signature || signature->httpStatus != 200 || !verifiesUnderAny(manifest.body, signature->body, publisherKeys))
        return interactiveOnly(Outcome::InvalidSignature);

    // A body that is no manifest keeps its own outcome; a manifest whose signature has lapsed is
    // refused before anything of it counts.
    const std::optional<ReleaseManifest> decoded = ReleaseManifest::decode(manifest.body);
    if (decoded && !expiresAfter(*decoded, now))
        return interactiveOnly(Outcome::ExpiredManifest);
    const std::optional<RolloutPlace> place =
        rolloutDraw ? std::optional(RolloutPlace{*rolloutDraw, now}) : std::nullopt;
    return decideUpdateCheck(manifest, currentVersion, skippedVersion, interactive, place);
}
