#pragma once

#include <QString>
#include <QUrl>

// What the web view does with a navigation, a request for a new window and a download.
// Plain functions over the product website settings, so that a table can test every rule.
namespace NavigationPolicy {

enum class Action {
    Download,       // carried out as a download
    Allow,          // stays in the web view
    Cancel,         // dropped, nothing opened
    OpenExternally, // dropped from the view and handed to the default browser or mail client
};

enum class NewWindowAction {
    Ignore,         // no window and nothing opened
    LoadInView,     // loaded into the view that asked
    OpenExternally, // handed to the default browser or mail client
};

// Hosts that stay inside the view: the product website host, websiteDomain and "127.0.0.1",
// compared lower-cased and exactly.
bool isKeptHost(const QString &host);

// The first rule that applies decides: a download request, no URL, no host, a kept host,
// anything else. Only http, https and mailto ever leave the application.
Action decideNavigation(const QUrl &url, bool asDownload = false);

// No window is ever created: the product website is loaded into the asking view, everything
// else with a URL goes to the desktop when its scheme may leave the application.
NewWindowAction decideNewWindow(const QUrl &url);

// The name proposed in the save panel: the one the page or the server gave, or
// "quelmari-export" when there is none. The engine invents "qwe_download…" for a nameless data
// URL and takes a blob URL's UUID; neither is a name anybody chose.
QString proposedDownloadName(const QString &suggestedFileName, const QUrl &url);

} // namespace NavigationPolicy
