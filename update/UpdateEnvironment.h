#pragma once

#include "update/InstallPaths.h"

#include <QString>
#include <QUrl>
#include <functional>

// Where the update service reads and writes, made by the application (app/) from its configuration
// and the running bundle; tests make their own. The owned files and folders are functions: the
// folders are created (with their parents) on every call, as the cache's folders always are, and
// a path is worked out when it is used.
struct UpdateEnvironment
{
    QUrl manifestUrl;

    std::function<QString()> updatesDir;         // the packages and the partial download; created
    std::function<QString()> pendingCleanupFile; // in the cache root, which is created; the file is not
    std::function<QString()> applyScriptFile;
    std::function<QString()> exchangeHelperCopy; // the apply script's copy of the exchange helper
    std::function<QString()> installFailureFile; // the apply script's record of a failed install
    std::function<QString()> launchConfirmationFile; // written once this version has started; the script waits for it

    QString bundlePath;           // the running bundle
    QString fallbackInstallPath;  // where an update goes when the running bundle cannot be replaced
    QString standInBinDir;        // put first on the apply script's PATH; empty: the system's tools
    QString bundleExchangeHelper; // the exchange helper inside the running bundle
    int startLimitSeconds = 120;  // how long the script waits for the new version's launch confirmation

    // How long a download whose transfer had progressed goes on trying to reach the server after
    // a break, before it fails.
    int downloadOutageToleranceMs = 30'000;

    // The bundle the apply script replaces, decided when the installation is prepared.
    QString installTarget() const { return installTargetPath(bundlePath, fallbackInstallPath); }

    // The application's own: the configuration's manifest and cache, the running bundle's paths.
    static UpdateEnvironment platform();
};
