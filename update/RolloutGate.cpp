#include "update/RolloutGate.h"

#include "platform/UserDefaults.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

#include "platform/LogicOnly.h"

namespace RolloutGate {

std::optional<Rollout> of(const ReleaseManifest &manifest)
{
    if (!manifest.rolloutStart || !manifest.rolloutDays || *manifest.rolloutDays < 1)
        return std::nullopt;
    const std::optional<QDateTime> start = ReleaseManifest::readExpiry(*manifest.rolloutStart);
    if (!start)
        return std::nullopt;
    return Rollout{*start, *manifest.rolloutDays};
}

double share(const QDateTime &start, qint64 days, const QDateTime &now)
{
    if (days < 1)
        return 1.0;
    const qint64 elapsed = start.msecsTo(now);
    if (elapsed <= 0)
        return 0.0;
    // In doubles: days * 24 h in milliseconds overflows 64 bits long before a day count does.
    return std::min(1.0, double(elapsed) / (double(days) * 86'400'000.0));
}

bool dueFor(double draw, const QDateTime &start, qint64 days, const QDateTime &now)
{
    return draw < share(start, days, now);
}

bool isDue(const ReleaseManifest &manifest, const RolloutPlace &place)
{
    const std::optional<Rollout> rollout = of(manifest);
    return !rollout || dueFor(place.draw, rollout->start, rollout->days, place.now);
}

std::optional<double> readDraw(const QVariant &stored)
{
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const double draw = stored.toString().toDouble(&ok);
    if (!ok || !std::isfinite(draw) || draw < 0.0 || draw >= 1.0)
        return std::nullopt;
    return draw;
}

double installationDraw(UserDefaults &defaults)
{
    if (const std::optional<double> stored = readDraw(defaults.value(drawKey)))
        return *stored;
    const double draw = QRandomGenerator::system()->generateDouble();
    // 17 digits read back as the same double.
    defaults.setValue(drawKey, QString::number(draw, 'g', 17));
    return draw;
}

} // namespace RolloutGate
