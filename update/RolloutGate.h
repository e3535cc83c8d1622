#pragma once

#include "update/ReleaseManifest.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QtGlobal>
#include <optional>

class UserDefaults;

// A release that reaches installations over a number of days from its start: the share it is
// due to grows evenly from 0 at the start to 1 at the end, and an installation is offered it once
// the share has passed its own draw. Only silent checks of a build with a publisher key wait
// (UpdateCheckDecision.h).
struct Rollout
{
    QDateTime start;
    qint64 days = 0;

    friend bool operator==(const Rollout &, const Rollout &) = default;
};

// One installation's place in a rollout: its draw, and the time the check runs.
struct RolloutPlace
{
    double draw = 0.0;
    QDateTime now;
};

namespace RolloutGate {

inline const QString drawKey = QStringLiteral("quelmari.rolloutDraw");

// The manifest's rollout, or nothing when it names none to keep to: both keys, the start as
// ReleaseManifest::readExpiry() reads it, at least one day. Anything else offers the release at
// once, as a client that knows no rollout does.
std::optional<Rollout> of(const ReleaseManifest &manifest);

// clamp((now - start) / (days * 24 h), 0, 1); 0 until the start, so a clock behind it holds the
// release. With fewer than one day there is no rollout: 1.
double share(const QDateTime &start, qint64 days, const QDateTime &now);
bool dueFor(double draw, const QDateTime &start, qint64 days, const QDateTime &now);
// False only when the manifest names a rollout whose share at place.now has not passed place.draw.
bool isDue(const ReleaseManifest &manifest, const RolloutPlace &place);

// A stored draw: a text that reads as a number in [0, 1); nothing otherwise.
std::optional<double> readDraw(const QVariant &stored);
// This installation's draw under drawKey; drawn from the system's generator and stored as text
// the first time, and again when what is stored does not read.
double installationDraw(UserDefaults &defaults);

} // namespace RolloutGate
