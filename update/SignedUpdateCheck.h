#pragma once

#include "update/UpdateCheckDecision.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <optional>

// The check's rule table behind the publisher's signature. With no publisherKeys nothing changes:
// neither the signature nor the manifest's expiry is looked at. With keys (the current one and,
// while a key is being replaced, the next), a manifest that the server delivered is accepted only
// when signature (the answer for "latest.json.sig") is a 200 whose body verifies over the
// manifest's exact bytes under one of them; a missing or wrong signature makes the manifest
// invalid (Outcome::InvalidSignature), and a transport failure of the signature is a connection
// failure. A signed manifest must also name when it expires, later than now: one without an
// expiry, or an old one served again, is Outcome::ExpiredManifest. Only then is a rollout read:
// a silent check given this installation's rolloutDraw waits for its turn (UpdateCheckDecision.h);
// without a draw, or without keys, the release is offered at once.
// Pure; runs on a pool thread.
UpdateCheckDecision decideSignedUpdateCheck(const UpdateCheckResponse &manifest,
                                            const std::optional<UpdateCheckResponse> &signature,
                                            const QList<QByteArray> &publisherKeys, const QString &currentVersion,
                                            const std::optional<QString> &skippedVersion, bool interactive,
                                            const QDateTime &now,
                                            const std::optional<double> &rolloutDraw = std::nullopt);
