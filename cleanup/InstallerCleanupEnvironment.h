#pragma once

#include <QString>
#include <functional>

// The folders and files the cleanup works in, and which hdiutil detaches the product's volumes.
// The folders are worked out at each use, as the application's own are: Downloads may move while
// the application runs, and the update cache is created (with parents) on every access.
// Tests point them at folders of their own and hdiutil at a recording stand-in.
struct InstallerCleanupEnvironment
{
    // The user's Downloads folder; empty when the platform names none.
    std::function<QString()> downloadsDir;
    // The update cache, where an update leaves the image it installed from.
    std::function<QString()> updatesDir;
    // The record an update leaves for the next launch's prompt.
    std::function<QString()> pendingCleanupFile;
    // Where mounted disk images appear; empty: none are looked for.
    QString volumesDir;
    QString hdiutilPath;
    int detachTimeoutMs = 60'000; // one hdiutil run; a hung one is ended and the next goes on

    // The application's: Downloads, its cache folders (AppConfig), "/Volumes" and the platform's hdiutil.
    static InstallerCleanupEnvironment platform();
};
