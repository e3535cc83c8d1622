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
    UpgradeToHttps, // dropped, and the same address is loaded over https instead (see httpsUpgrade)
};

enum class NewWindowAction {
    Ignore,         // no window and nothing opened
    LoadInView,     // loaded into the view that asked
    OpenExternally, // handed to the default browser or mail client
};

// Hosts that stay inside the view: the product website host, websiteDomain and "127.0.0.1",
// compared lower-cased and exactly.
bool isKeptHost(const QString &host);

// The first rule that applies decides: a download request, no URL, a URL that does not parse
// or a web URL without a host (cancelled: the engine would read a host out of it that the
// rules below never saw), a file: URL (cancelled), no host, the loopback address, the product's hosts over https on the
// default port (plain http there is upgraded, as HSTS would), anything else. Only http, https
// and mailto ever leave the application.
Action decideNavigation(const QUrl &url, bool asDownload = false);

// The https form of a plain-http address on the product's hosts, on the default port.
QUrl httpsUpgrade(const QUrl &url);

// No window is ever created: the product website is loaded into the asking view, everything
// else with a URL goes to the desktop when its scheme may leave the application.
NewWindowAction decideNewWindow(const QUrl &url);

// The name proposed in the save panel, only ever a last component: backslashes and encoded
// slashes count as separators, control and format characters (such as a right-to-left
// override) go, and so do leading dots and tildes; at most 255 bytes of UTF-8, the extension
// kept. "quelmari-export" when nothing is left. The engine invents "qwe_download…" for a
// nameless data URL and takes a blob URL's UUID; neither is a name anybody chose.
QString proposedDownloadName(const QString &suggestedFileName, const QUrl &url);

} // namespace NavigationPolicy
