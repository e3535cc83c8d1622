#pragma once

#include "core/Alert.h"
#include "update/ReleaseManifest.h"

#include <QByteArray>
#include <QString>
#include <optional>

// What came back from the manifest request.
struct UpdateCheckResponse
{
    std::optional<QString> transportError; // the transfer itself failed; its description
    int httpStatus = 0;                    // 0 when there was no HTTP response
    QByteArray body;
};

// What a finished check shows: nothing, one of the notices, or one of the two offers.
// InvalidSignature comes only from a build that requires signed manifests (SignedUpdateCheck.h).
struct UpdateCheckDecision
{
    enum class Outcome { Nothing, ConnectionFailure, InvalidManifest, UpToDate, Offer, CompulsoryOffer, InvalidSignature };

    Outcome outcome = Outcome::Nothing;
    QString errorDescription;                // ConnectionFailure only
    std::optional<ReleaseManifest> manifest; // the offers only; its macos artifact is present
};

// The whole rule table of the check in one place. skippedVersion is the stored text, read only by
// silent checks; the skip compares texts, not versions.
UpdateCheckDecision decideUpdateCheck(const UpdateCheckResponse &response, const QString &currentVersion,
                                      const std::optional<QString> &skippedVersion, bool interactive);

// The informative text of both offers. manifest.macos must be present.
QString updateOfferText(const QString &currentVersion, const ReleaseManifest &manifest);

// The alert of a decision; nothing for Outcome::Nothing.
std::optional<AlertRequest> updateCheckAlert(const UpdateCheckDecision &decision, const QString &currentVersion);
