#pragma once

#include <QString>

// Mounted disk images, through hdiutil: the system's on macOS, the bundle's stand-in on Linux
// (PlatformPaths::hdiutilPath()); both take the same arguments.
namespace DiskImages {

// Runs "hdiutil detach <mountPoint> -quiet" and waits for it, at most `timeoutMs`: a hung run is
// ended then. Its exit status does not matter to anyone here: a busy volume stays mounted.
// Returns at once when hdiutil cannot be started.
void detach(const QString &hdiutilPath, const QString &mountPoint, int timeoutMs);

} // namespace DiskImages
