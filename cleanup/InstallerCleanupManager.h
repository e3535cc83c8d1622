#pragma once

class AlertPresenter;
class QSettings;
class QWidget;

// Keeps the product's installer disk images from piling up: offers them for the Trash after an
// update, at launch and on demand. Main thread only.
class InstallerCleanupManager
{
public:
    InstallerCleanupManager(AlertPresenter &alerts, QSettings &defaults);

    void checkAfterLaunch(QWidget *parentWindow);
    void manualCleanup(QWidget *parentWindow);

private:
    AlertPresenter &m_alerts;
    QSettings &m_defaults;
};
