#include "core/ByteFormat.h"

#include <QLocale>

#include <cmath>

#include "platform/LogicOnly.h"

QString formatBytes(qint64 count)
{
    // Below a megabyte in whole kilobytes, from there in megabytes with one decimal;
    // a gigabyte and more stays in MB because larger units are not allowed.
    const QLocale locale;
    const double magnitude = std::abs(static_cast<double>(count));
    if (magnitude < 1'000'000.0 * 0.9995) {
        const double kb = std::round(static_cast<double>(count) / 1'000.0) + 0.0; // no "-0"
        return locale.toString(kb, 'f', 0) + QStringLiteral(" KB");
    }
    const double mb = static_cast<double>(count) / 1'000'000.0;
    return locale.toString(mb, 'f', 1) + QStringLiteral(" MB");
}
