#pragma once

#include <QObject>
#include <QTimer>

class QWebEnginePage;

// Stops a page load that has shown no progress for a while. A slow page that keeps arriving is
// never cut; one that has gone silent is, as the update requests' idle time-outs do. The
// engine reports no bytes, so progress is what it does report: its progress value (which
// stops moving on a long answer of unknown length) and the page's content growing as it is
// parsed.
class LoadSilenceLimit : public QObject
{
    Q_OBJECT
public:
    LoadSilenceLimit(QWebEnginePage *page, int limitMs, QObject *parent = nullptr);

    // Watches the load that has just been started; disarm() stops watching.
    void arm();
    void disarm();

private:
    void progressed();

    QTimer m_silence;
};
