#pragma once

#include <QString>

// The CFBundleShortVersionString of an application bundle, read from the bundle itself or from
// the one bundle at the top of a disk image. On macOS the image is attached read-only with
// hdiutil; elsewhere it is the ISO 9660 image the application's hdiutil stand-in reads, and
// bsdtar reads the property list out of it. Empty with *error set when it cannot be read.
namespace BundleVersion {
QString ofBundle(const QString &bundlePath, QString *error);
QString ofImage(const QString &imagePath, QString *error);
} // namespace BundleVersion
