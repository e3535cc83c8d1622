#pragma once

#include <QString>

// The few places that differ between macOS and the Linux build.
namespace PlatformPaths {

// The user's Downloads folder; empty when the platform names none.
QString downloadsDir();
// Where mounted disk images appear: "/Volumes".
QString volumesDir();
// hdiutil: the system's on macOS, the bundle's stand-in on Linux.
QString hdiutilPath();
// Folder of the bundle's stand-ins for hdiutil, ditto, xattr and open; empty on macOS.
QString standInBinDir();
// The apply script's exchange helper inside the running bundle.
QString exchangeHelperPath();
// Where an update installs when the running bundle cannot be replaced in place.
QString fallbackInstallPath();

bool runningAsRoot();

} // namespace PlatformPaths
