#pragma once

#include <QObject>

class AlertPresenter;
class QNetworkAccessManager;
class QSettings;
class QWidget;

// The update service: check, offer, download, verify, install and relaunch.
class AutoUpdater : public QObject
{
    Q_OBJECT
public:
    // manifestNetwork is the application's shared access manager (not owned).
    AutoUpdater(AlertPresenter &alerts, QSettings &defaults, QNetworkAccessManager *manifestNetwork,
                QObject *parent = nullptr);
    ~AutoUpdater() override;

    // Returns at once; the outcome arrives later on the main thread. parentWindow is not used:
    // every alert is application-modal.
    void checkForUpdates(bool interactive, QWidget *parentWindow);

private:
    AlertPresenter &m_alerts;
    QSettings &m_defaults;
    QNetworkAccessManager *m_manifestNetwork;
};
