#include "workbench/WorkbenchPage.h"

#include "platform/UrlOpener.h"
#include "workbench/NavigationPolicy.h"

#include <QWebEngineNewWindowRequest>

WorkbenchPage::WorkbenchPage(QWebEngineProfile *profile, UrlOpener *urlOpener, QObject *parent)
    : QWebEnginePage(profile, parent), m_urlOpener(urlOpener)
{
    connect(this, &QWebEnginePage::newWindowRequested, this, &WorkbenchPage::handleNewWindow);
}

bool WorkbenchPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    // Links with a download attribute never come here: the engine hands them straight to the
    // profile's downloadRequested, which is where the first rule takes effect.
    switch (NavigationPolicy::decideNavigation(url)) {
    case NavigationPolicy::Action::Allow:
        return true;
    case NavigationPolicy::Action::Download:
        download(url);
        return false;
    case NavigationPolicy::Action::OpenExternally:
        m_urlOpener->open(url);
        return false;
    case NavigationPolicy::Action::Cancel:
        return false;
    }
    return false;
}

QWebEnginePage *WorkbenchPage::createWindow(WebWindowType)
{
    // No second page: the engine then asks newWindowRequested, and an unanswered request
    // creates nothing.
    return nullptr;
}

void WorkbenchPage::handleNewWindow(QWebEngineNewWindowRequest &request)
{
    const QUrl url = request.requestedUrl();
    switch (NavigationPolicy::decideNewWindow(url)) {
    case NavigationPolicy::NewWindowAction::LoadInView:
        // Passes through acceptNavigationRequest like any other load.
        load(url);
        break;
    case NavigationPolicy::NewWindowAction::OpenExternally:
        m_urlOpener->open(url);
        break;
    case NavigationPolicy::NewWindowAction::Ignore:
        break;
    }
}
