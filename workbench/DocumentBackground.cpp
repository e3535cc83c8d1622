/*
 * Sets the page's background as a load starts, dark or white by a one-shot flag that must be set
 * before that start.
 */
#include "workbench/DocumentBackground.h"

#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

DocumentBackground::DocumentBackground(QWebEnginePage *page, const QColor &dark)
    : QObject(page), m_page(page), m_dark(dark)
{
    m_page->setBackgroundColor(m_dark);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &DocumentBackground::loadingChanged);
}

void DocumentBackground::loadingChanged(const QWebEngineLoadingInfo &info)
{
    if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
        return;
    // Taken and cleared together, so one expectLocalPage() covers a single load: a second start
    // without a new call gets white.
    const bool local = m_localNext;
    m_localNext = false;
    m_page->setBackgroundColor(local ? m_dark : QColor(Qt::white));
}
