#include "update/UpdateEnvironment.h"

#include "core/AppConfig.h"
#include "platform/Bundle.h"
#include "platform/PlatformPaths.h"

#include "platform/LogicOnly.h"

UpdateEnvironment UpdateEnvironment::platform()
{
    UpdateEnvironment environment;
    environment.manifestUrl = AppConfig::releaseManifestURL();
    environment.updatesDir = &AppConfig::updatesDir;
    environment.pendingCleanupFile = &AppConfig::pendingCleanupFile;
    environment.applyScriptFile = &AppConfig::applyScriptFile;
    environment.exchangeHelperCopy = &AppConfig::exchangeHelperFile;
    environment.installFailureFile = &AppConfig::installFailureFile;
    environment.launchConfirmationFile = &AppConfig::launchConfirmationFile;
    environment.bundlePath = Bundle::bundlePath();
    environment.fallbackInstallPath = PlatformPaths::fallbackInstallPath();
    environment.standInBinDir = PlatformPaths::standInBinDir();
    environment.bundleExchangeHelper = PlatformPaths::exchangeHelperPath();
    environment.startLimitSeconds = AppConfig::updateStartLimitSeconds();
    return environment;
}
