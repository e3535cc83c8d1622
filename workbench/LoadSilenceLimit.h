#pragma once

#include <QObject>
#include <QTimer>

class QWebEnginePage;

// Stops a page load that has made no progress for a while. A slow page that keeps arriving is
// never cut; one that has gone silent is, as the update requests' idle time-outs do.
class LoadSilenceLimit : public QObject
{
    Q_OBJECT
public:
    LoadSilenceLimit(QWebEnginePage *page, int limitMs, QObject *parent = nullptr);

    // Watches the load that has just been started; disarm() stops watching.
    void arm();
    void disarm();

private:
    QTimer m_silence;
};
