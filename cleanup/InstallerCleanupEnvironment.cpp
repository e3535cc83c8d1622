/*
 * Binds the cleanup to the application's own locations.
 */
#include "cleanup/InstallerCleanupEnvironment.h"

#include "core/AppConfig.h"
#include "platform/PlatformPaths.h"

#include "platform/LogicOnly.h"

InstallerCleanupEnvironment InstallerCleanupEnvironment::platform()
{
    // Filled by position: the three functions share a type, so swapping two would still compile.
    return {PlatformPaths::downloadsDir, AppConfig::updatesDir, AppConfig::pendingCleanupFile,
            PlatformPaths::volumesDir(), PlatformPaths::hdiutilPath()};
}
