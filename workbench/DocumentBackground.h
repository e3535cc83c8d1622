#pragma once

#include <QColor>
#include <QObject>

class QWebEngineLoadingInfo;
class QWebEnginePage;

// The engine's background behind a document: the window's dark colour while nothing is drawn
// yet and behind the local engine page; the engine's own white behind every other document, so
// a page without a background of its own (a server's plain error page) stays readable.
class DocumentBackground : public QObject
{
    Q_OBJECT
public:
    DocumentBackground(QWebEnginePage *page, const QColor &dark);

    // The next document to start loading is the local engine page.
    void expectLocalPage() { m_localNext = true; }

private:
    void loadingChanged(const QWebEngineLoadingInfo &info);

    QWebEnginePage *m_page;
    QColor m_dark;
    bool m_localNext = false;
};
