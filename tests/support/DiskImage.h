#pragma once

#include <QString>

namespace DiskImage {

// An ISO 9660 image (Rock Ridge and Joliet names) of folder's content, with the volume name when
// one is given. Linux: written by xorriso as the release build's images are there, read by
// bsdtar. macOS: written by the system's hdiutil makehybrid (no xorriso there), attached with
// hdiutil as a release image is. On failure the tool's words are shown: xorriso greets on stderr
// even when quiet, so they are kept back until then.
bool make(const QString &folder, const QString &image, const QString &volumeName = QString());

} // namespace DiskImage
