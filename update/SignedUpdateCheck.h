#pragma once

#include "update/UpdateCheckDecision.h"

#include <QByteArray>
#include <optional>

// The check's rule table behind the publisher's signature. With an empty publisherKey nothing
// changes: the signature is not looked at. With a key, a manifest that the server delivered is
// accepted only when signature (the answer for "latest.json.sig") is a 200 whose body verifies
// over the manifest's exact bytes; a missing or wrong signature makes the manifest invalid
// (Outcome::InvalidSignature), and a transport failure of the signature is a connection failure.
// Pure; runs on a pool thread.
UpdateCheckDecision decideSignedUpdateCheck(const UpdateCheckResponse &manifest,
                                            const std::optional<UpdateCheckResponse> &signature,
                                            const QByteArray &publisherKey, const QString &currentVersion,
                                            const std::optional<QString> &skippedVersion, bool interactive);
