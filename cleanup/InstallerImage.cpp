/*
 * Makes an image record from a bare path without reading the disk.
 */
#include "cleanup/InstallerImage.h"

#include "platform/LogicOnly.h"

InstallerImage InstallerImage::atPath(const QString &path)
{
    QString trimmed = path;
    // "/a/b.dmg/" gives the name "b.dmg", while path keeps its slash.
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return InstallerImage{path, trimmed.section(QLatin1Char('/'), -1), std::nullopt, {}};
}
