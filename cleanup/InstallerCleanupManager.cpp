#include "cleanup/InstallerCleanupManager.h"

InstallerCleanupManager::InstallerCleanupManager(AlertPresenter &alerts, QSettings &defaults)
    : m_alerts(alerts), m_defaults(defaults)
{
}

void InstallerCleanupManager::checkAfterLaunch(QWidget *)
{
}

void InstallerCleanupManager::manualCleanup(QWidget *)
{
}
