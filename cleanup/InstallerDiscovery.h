#pragma once

#include "cleanup/InstallerImage.h"

#include <QList>
#include <QString>

// Finding the product's installer images in a folder. Shallow listings that skip hidden entries
// and take each match's size with the listing; failures give an empty result.
namespace InstallerDiscovery {

// Downloads: the lower-cased name begins with "quelmari-design" and ends with ".dmg".
bool isDownloadedInstallerName(const QString &name);
// Update cache: the lower-cased extension (after the last full stop) is "dmg".
bool isCachedInstallerName(const QString &name);

enum class Folder { Downloads, UpdateCache };

// The images in dir, in the platform's listing order; empty when dir cannot be listed.
QList<InstallerImage> listInstallerImages(const QString &dir, Folder folder);

// The listed size where there is one, else the size on disk now; a folder, or anything that
// cannot be read, counts 0.
qint64 sizeOf(const InstallerImage &image);

} // namespace InstallerDiscovery
