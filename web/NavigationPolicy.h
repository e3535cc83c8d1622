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
    OpenExternally, // dropped from the view and handed to the default browser
    UpgradeToHttps, // goes on, turned into https in the same request (see httpsUpgrade)
};

enum class NewWindowAction {
    Ignore,         // no window and nothing opened
    LoadInView,     // loaded into the view that asked
    OpenExternally, // handed to the default browser or mail client
};

// Hosts that stay inside the view: the product website host, websiteDomain and, in a loopback
// build only, "127.0.0.1"; compared lower-cased and exactly.
bool isKeptHost(const QString &host);

// The first rule that applies decides: a download request, no URL, a URL that does not parse;
// then by scheme. http and https: a web URL without a host is cancelled (the engine would read a
// host out of it that these rules never saw); the loopback address stays in a loopback build;
// the product's hosts stay over https on the default port and are upgraded over plain http; any
// other host goes to the browser. about:blank and about:srcdoc, data: and a blob: of a page that
// may stay stay too. Every other scheme (file:, qrc:, view-source:, javascript:, mailto:…) is
// cancelled: web content reaches the desktop only through the browser, and the mail program only
// through a pop-up (decideNewWindow).
Action decideNavigation(const QUrl &url, bool asDownload = false);

// Whether url is a page of the product's website outside the workbench (its /app/ folder): from
// the local engine page such a page opens in the browser, as the menu's website command does.
bool isWebsiteOutsideWorkbench(const QUrl &url);

// The https form of a plain-http address on the product's hosts on the default port; an empty
// URL for any other address. The profile's request interceptor applies it to every request, so
// that a redirect back to http stays within the engine's limit on one chain of redirects.
QUrl httpsUpgrade(const QUrl &url);

// No window is ever created: the product website is loaded into the asking view, an outside web
// page goes to the browser and a mailto: URL to the mail program; anything else is ignored.
NewWindowAction decideNewWindow(const QUrl &url);

// The name proposed in the save panel, only ever a last component: backslashes and encoded
// slashes count as separators, control and format characters (such as a right-to-left
// override) go, and so do leading dots and tildes; at most 255 bytes of UTF-8, the extension
// kept. "quelmari-export" when nothing is left. The engine invents "qwe_download…" for a
// nameless data URL and takes a blob URL's UUID; neither is a name anybody chose.
QString proposedDownloadName(const QString &suggestedFileName, const QUrl &url);

} // namespace NavigationPolicy
