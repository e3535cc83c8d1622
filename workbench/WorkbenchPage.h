#pragma once

#include <QWebEnginePage>

class QWebEngineNewWindowRequest;
class UrlOpener;

// The one page of the workbench view: applies the navigation policy and never opens a window.
class WorkbenchPage : public QWebEnginePage
{
    Q_OBJECT
public:
    WorkbenchPage(QWebEngineProfile *profile, UrlOpener *urlOpener, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;

private:
    void handleNewWindow(QWebEngineNewWindowRequest &request);

    UrlOpener *m_urlOpener;
};
