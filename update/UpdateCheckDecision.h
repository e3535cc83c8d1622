#pragma once

#include "update/ReleaseManifest.h"
#include "update/RolloutGate.h"
#include "update/TransportFailure.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What came back from the manifest request.
struct UpdateCheckResponse
{
    std::optional<TransportFailure> transportError; // the transfer itself failed
    int httpStatus = 0;                    // 0 when there was no HTTP response
    QByteArray body;
    bool tooLarge = false; // the body went past its cap and was cut off; body is empty
};

// What a finished check shows: nothing, one of the notices, or one of the two offers (the
// update user driver words and shows it).
// InvalidSignature and ExpiredManifest come only from a build that requires signed manifests
// (SignedUpdateCheck.h).
struct UpdateCheckDecision
{
    enum class Outcome {
        Nothing,
        ConnectionFailure,
        InvalidManifest,
        UpToDate,
        Offer,
        CompulsoryOffer,
        InvalidSignature,
        ExpiredManifest,
    };

    Outcome outcome = Outcome::Nothing;
    TransportFailure connectionFailure;      // ConnectionFailure only
    std::optional<ReleaseManifest> manifest; // the offers only; its macos artifact is present
};

// The whole rule table of the check in one place. skippedVersion is the stored text, read only by
// silent checks; the skip compares texts, not versions. With a rollout place (signed builds
// only), a silent check holds back a release that is not compulsory until it is due to this
// installation (RolloutGate.h), before the skip is looked at; without one a rollout is not read.
UpdateCheckDecision decideUpdateCheck(const UpdateCheckResponse &response, const QString &currentVersion,
                                      const std::optional<QString> &skippedVersion, bool interactive,
                                      const std::optional<RolloutPlace> &rollout = std::nullopt);
