#pragma once

#include "platform/PlatformPaths.h"

#include <QString>

// Where the cleanup looks for mounted product volumes and which hdiutil detaches them.
// Tests point these at a fixture folder and a recording stand-in.
struct InstallerCleanupEnvironment
{
    QString volumesDir;
    QString hdiutilPath;
    int detachTimeoutMs = 60'000; // one hdiutil run; a hung one is ended and the next goes on

    static InstallerCleanupEnvironment platform()
    {
        return {PlatformPaths::volumesDir(), PlatformPaths::hdiutilPath()};
    }
};
