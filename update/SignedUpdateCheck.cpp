#include "update/SignedUpdateCheck.h"

#include "update/ManifestSignature.h"

#include "platform/LogicOnly.h"

using Outcome = UpdateCheckDecision::Outcome;

UpdateCheckDecision decideSignedUpdateCheck(const UpdateCheckResponse &manifest,
                                            const std::optional<UpdateCheckResponse> &signature,
                                            const QByteArray &publisherKey, const QString &currentVersion,
                                            const std::optional<QString> &skippedVersion, bool interactive)
{
    // Failures of the manifest itself keep their own outcomes.
    if (publisherKey.isEmpty() || manifest.transportError || manifest.httpStatus != 200)
        return decideUpdateCheck(manifest, currentVersion, skippedVersion, interactive);

    if (signature && signature->transportError) {
        UpdateCheckDecision decision{interactive ? Outcome::ConnectionFailure : Outcome::Nothing, {}, {}};
        if (interactive)
            decision.connectionFailure = *signature->transportError;
        return decision;
    }
    if (!signature || signature->httpStatus != 200
        || !ManifestSignature::verify(manifest.body, signature->body, publisherKey))
        return {interactive ? Outcome::InvalidSignature : Outcome::Nothing, {}, {}};

    return decideUpdateCheck(manifest, currentVersion, skippedVersion, interactive);
}
