#pragma once

#include <QString>

namespace DiskImage {

// An ISO 9660 image (Rock Ridge and Joliet names) of folder's content, written by xorriso as the
// release build's images are, with the volume name when one is given. On failure xorriso's
// words are shown: it greets on stderr even when quiet, so they are kept back until then.
bool make(const QString &folder, const QString &image, const QString &volumeName = QString());

} // namespace DiskImage
