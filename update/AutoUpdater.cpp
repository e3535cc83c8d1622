#include "update/AutoUpdater.h"

AutoUpdater::AutoUpdater(AlertPresenter &alerts, QSettings &defaults, QNetworkAccessManager *manifestNetwork,
                         QObject *parent)
    : QObject(parent), m_alerts(alerts), m_defaults(defaults), m_manifestNetwork(manifestNetwork)
{
}

AutoUpdater::~AutoUpdater() = default;

void AutoUpdater::checkForUpdates(bool, QWidget *)
{
}
