// The navigation decision on any URL text: it never crashes, never keeps a URL that does not
// parse, a host other than the product's (or, in a loopback build, 127.0.0.1) or a scheme other
// than http, https, about, data and blob in the view, keeps the product's hosts only over https
// on the default port, and never hands the desktop a URL whose scheme is not http, https or
// mailto, also when the desktop reads the URL back from its text, nor a mailto: field other than
// to, cc, bcc, subject and body. The first byte chooses the
// parsing mode and whether the navigation asks to be a download; after a NUL byte comes the
// name the page suggests for a download.
#include "web/NavigationPolicy.h"

#include "core/AppConfig.h"
#include "platform/UrlOpener.h"

#include <QUrlQuery>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using NavigationPolicy::Action;
using NavigationPolicy::NewWindowAction;

[[noreturn]] void fail(const char *what, const QUrl &url)
{
    std::fprintf(stderr, "fuzz_navigation: %s: %s\n", what, url.toEncoded().constData());
    std::abort();
}

bool mayLeave(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

bool keptLoopback(const QString &host)
{
    return AppConfig::isLoopbackBuild() && host == u"127.0.0.1";
}

bool productHost(const QString &host)
{
    const QString lower = host.toLower();
    return lower == AppConfig::websiteHost() || lower == AppConfig::websiteDomain();
}

void checkHandedOut(const QUrl &given)
{
    const QUrl url = UrlOpener::handedOut(given);
    if (url.scheme().toLower() == u"mailto") {
        for (const auto &[name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            const QString field = name.toLower();
            if (field != u"to" && field != u"cc" && field != u"bcc" && field != u"subject" && field != u"body")
                fail("a mail field other than the address, subject and body handed out", url);
        }
    }
    if (!mayLeave(url))
        fail("a URL of another scheme would leave the application", url);
    // What the desktop gets is the URL's text; read back, it must still be one that may leave.
    if (!mayLeave(QUrl(url.toString(QUrl::FullyEncoded), QUrl::StrictMode)))
        fail("the URL's text reads back as one that may not leave", url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const qsizetype split = rest.indexOf('\0');
    const QString text = QString::fromUtf8(split < 0 ? rest : rest.left(split));
    const QString suggested = split < 0 ? QString() : QString::fromUtf8(rest.mid(split + 1));
    const QUrl url(text, (flags & 1) ? QUrl::StrictMode : QUrl::TolerantMode);
    const bool asDownload = flags & 2;

    const NavigationPolicy::Action action = NavigationPolicy::decideNavigation(url, asDownload);
    const QUrl upgraded = NavigationPolicy::httpsUpgrade(url);
    if (!upgraded.isEmpty() && !asDownload && action != Action::UpgradeToHttps)
        fail("a request upgraded that the view would not keep", url);
    switch (action) {
    case Action::Download:
        if (!asDownload)
            fail("a download that was not asked for", url);
        break;
    case Action::Allow:
        if (!url.isEmpty() && !url.isValid())
            fail("a URL that does not parse kept in the view", url);
        if ((url.scheme().toLower() == u"http" || url.scheme().toLower() == u"https") && url.host().isEmpty())
            fail("a web URL without a host kept in the view", url);
        if (productHost(url.host()) && url.host() != u"127.0.0.1"
            && (url.scheme().toLower() != u"https" || (url.port() != -1 && url.port() != 443)))
            fail("a product host kept over plain http or another port", url);
        if (asDownload || (!url.host().isEmpty() && !NavigationPolicy::isKeptHost(url.host())))
            fail("another host kept in the view", url);
        if (!url.host().isEmpty() && !productHost(url.host()) && !keptLoopback(url.host()))
            fail("a host kept that is neither the product's nor the loopback address", url);
        if (!url.isEmpty()) {
            const QString scheme = url.scheme().toLower();
            if (scheme != u"http" && scheme != u"https" && scheme != u"about" && scheme != u"data" && scheme != u"blob")
                fail("a URL of another scheme kept in the view", url);
        }
        break;
    case Action::OpenExternally:
        if (url.host().isEmpty() || keptLoopback(url.host()))
            fail("a loopback or hostless URL sent away", url);
        if (url.scheme().toLower() != u"http" && url.scheme().toLower() != u"https")
            fail("a navigation to another scheme than http or https sent away", url);
        if (productHost(url.host()) && url.scheme().toLower() == u"https" && (url.port() == -1 || url.port() == 443))
            fail("the product's own https site sent away", url);
        checkHandedOut(url);
        break;
    case Action::UpgradeToHttps: {
        if (upgraded.isEmpty() || !productHost(url.host()) || NavigationPolicy::decideNavigation(upgraded) != Action::Allow)
            fail("an upgrade that does not end on the product's https site", url);
        break;
    }
    case Action::Cancel:
        // A mailto: navigation is dropped too: the mail program is reached only by a pop-up.
        if (mayLeave(url) && url.scheme().toLower() != u"mailto" && !url.host().isEmpty()
            && !NavigationPolicy::isKeptHost(url.host()))
            fail("an outside web address dropped instead of opened", url);
        break;
    }

    switch (NavigationPolicy::decideNewWindow(url)) {
    case NewWindowAction::LoadInView:
        if (!productHost(url.host()))
            fail("a pop-up of another host loaded into the view", url);
        break;
    case NewWindowAction::OpenExternally:
        checkHandedOut(url);
        break;
    case NewWindowAction::Ignore:
        break;
    }

    const QString name = NavigationPolicy::proposedDownloadName(suggested, url);
    if (name.isEmpty())
        fail("an empty name proposed for a download", url);
    if (name.contains(u'/') || name.contains(u'\\') || name.startsWith(u'.') || name.startsWith(u'~')
        || name.toUtf8().size() > 255)
        fail("a proposed name that is more than one visible last component", url);
    for (const char32_t c : name.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate)
            fail("a proposed name with a control or format character", url);
    }
    return 0;
}
