#include "workbench/LoadSilenceLimit.h"

#include <QWebEnginePage>

LoadSilenceLimit::LoadSilenceLimit(QWebEnginePage *page, int limitMs, QObject *parent) : QObject(parent)
{
    m_silence.setSingleShot(true);
    m_silence.setInterval(limitMs);
    connect(&m_silence, &QTimer::timeout, page, [page] { page->triggerAction(QWebEnginePage::Stop); });
    connect(page, &QWebEnginePage::loadProgress, this, &LoadSilenceLimit::progressed);
    connect(page, &QWebEnginePage::contentsSizeChanged, this, &LoadSilenceLimit::progressed);
    connect(page, &QWebEnginePage::loadFinished, &m_silence, &QTimer::stop);
}

void LoadSilenceLimit::arm()
{
    m_silence.start();
}

void LoadSilenceLimit::disarm()
{
    m_silence.stop();
}

void LoadSilenceLimit::progressed()
{
    if (m_silence.isActive())
        m_silence.start();
}
