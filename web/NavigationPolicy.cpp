#include "web/NavigationPolicy.h"

#include "core/AppConfig.h"

#include <QRegularExpression>

#include "platform/LogicOnly.h"

namespace NavigationPolicy {

namespace {

constexpr qsizetype maxNameBytes = 255;
// Longer "extensions" are part of the name, not a type worth keeping when it is cut.
constexpr qsizetype maxExtensionBytes = 32;

bool isWebScheme(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https";
}

bool isProductHost(const QString &lowerHost)
{
    return lowerHost == AppConfig::websiteHost() || lowerHost == AppConfig::websiteDomain();
}

// Only a loopback build keeps local pages: in one that ships, any local process of any user
// would get an address-bar-less window of the product's as soon as a link pointed there.
bool isKeptLoopback(const QString &lowerHost)
{
    return AppConfig::isLoopbackBuild() && lowerHost == u"127.0.0.1";
}

bool isDefaultPort(const QUrl &url, int port)
{
    return url.port() == -1 || url.port() == port;
}

// http and https, with a host that parsed.
Action decideWebNavigation(const QUrl &url)
{
    const QString host = url.host().toLower();
    // A browser given such a URL would read some host out of it that these rules never saw.
    if (host.isEmpty())
        return Action::Cancel;
    if (isKeptLoopback(host))
        return Action::Allow;
    if (isProductHost(host)) {
        const QString scheme = url.scheme().toLower();
        if (scheme == u"https" && isDefaultPort(url, 443))
            return Action::Allow;
        if (scheme == u"http" && isDefaultPort(url, 80))
            return Action::UpgradeToHttps;
    }
    return Action::OpenExternally;
}

// A blob: URL names the origin that made it; it stays where a page of that origin would.
bool isKeptBlob(const QUrl &url)
{
    const QUrl origin(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    return origin.isValid() && isWebScheme(origin.scheme().toLower()) && decideWebNavigation(origin) == Action::Allow;
}

// Invisible or line-breaking characters that make a name read as something else.
bool isDroppedCharacter(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

qsizetype utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Cuts whole code points off the end of the stem until the name fits, keeping its extension.
QString fitted(const QString &name)
{
    if (name.toUtf8().size() <= maxNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    QString extension = dot > 0 ? name.mid(dot) : QString();
    if (extension.toUtf8().size() > maxExtensionBytes)
        extension.clear();
    const QString stem = extension.isEmpty() ? name : name.left(dot);
    const qsizetype budget = maxNameBytes - extension.toUtf8().size();
    QString kept;
    qsizetype bytes = 0;
    for (const char32_t c : stem.toUcs4()) {
        bytes += utf8Length(c);
        if (bytes > budget)
            break;
        kept += QString::fromUcs4(&c, 1);
    }
    return kept.trimmed() + extension;
}

QString lastComponent(const QString &suggested)
{
    QString name;
    for (const char32_t c : suggested.toUcs4()) {
        if (!isDroppedCharacter(c))
            name += QString::fromUcs4(&c, 1);
    }
    static const QRegularExpression encodedSeparator(QStringLiteral("%(2f|5c)"),
                                                     QRegularExpression::CaseInsensitiveOption);
    name.replace(encodedSeparator, QStringLiteral("/"));
    name.replace(u'\\', u'/');
    name = name.section(u'/', -1).trimmed();
    // A leading dot hides the file; a leading tilde is read as a home folder by the save panel.
    qsizetype start = 0;
    while (start < name.size() && (name[start] == u'.' || name[start] == u'~' || name[start].isSpace()))
        ++start;
    return fitted(name.mid(start));
}

} // namespace

bool isKeptHost(const QString &host)
{
    const QString lower = host.toLower();
    return isProductHost(lower) || isKeptLoopback(lower);
}

Action decideNavigation(const QUrl &url, bool asDownload)
{
    if (asDownload)
        return Action::Download;
    if (url.isEmpty())
        return Action::Allow;
    if (!url.isValid())
        return Action::Cancel;
    const QString scheme = url.scheme().toLower();
    if (isWebScheme(scheme))
        return decideWebNavigation(url);
    // The page's own empty and inline frames.
    if (scheme == u"about")
        return url.path() == u"blank" || url.path() == u"srcdoc" ? Action::Allow : Action::Cancel;
    // The engine itself refuses a page's top-level navigation to a data: URL; frames and the
    // engine page's own load (setHtml) are data: URLs.
    if (scheme == u"data")
        return Action::Allow;
    if (scheme == u"blob")
        return isKeptBlob(url) ? Action::Allow : Action::Cancel;
    // file: (the engine would show its error page in the workbench's place), the embedded
    // resources (qrc:), the engine's own pages, javascript: and any custom scheme.
    return Action::Cancel;
}

bool isWebsiteOutsideWorkbench(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!isWebScheme(scheme) || !isProductHost(url.host().toLower()))
        return false;
    const QString path = url.path();
    return path != u"/app" && !path.startsWith(u"/app/");
}

QUrl httpsUpgrade(const QUrl &url)
{
    if (!url.isValid() || url.scheme().toLower() != u"http" || !isDefaultPort(url, 80)
        || !isProductHost(url.host().toLower()))
        return {};
    QUrl upgraded = url;
    upgraded.setScheme(QStringLiteral("https"));
    upgraded.setPort(-1);
    return upgraded;
}

NewWindowAction decideNewWindow(const QUrl &url)
{
    if (url.isEmpty() || !url.isValid())
        return NewWindowAction::Ignore;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"mailto")
        return NewWindowAction::OpenExternally;
    if (!isWebScheme(scheme))
        return NewWindowAction::Ignore;
    switch (decideWebNavigation(url)) {
    case Action::Allow:
    case Action::UpgradeToHttps:
        // A kept loopback page is no part of the product's site: its pop-ups go to the browser.
        return isProductHost(url.host().toLower()) ? NewWindowAction::LoadInView : NewWindowAction::OpenExternally;
    case Action::OpenExternally:
        return NewWindowAction::OpenExternally;
    case Action::Cancel:
    case Action::Download:
        break;
    }
    return NewWindowAction::Ignore;
}

QString proposedDownloadName(const QString &suggestedFileName, const QUrl &url)
{
    const QString name = lastComponent(suggestedFileName);
    const bool invented = name.isEmpty() || name == u"qwe_download" || name.startsWith(u"qwe_download.")
        || (url.scheme() == u"blob" && name == url.path().section(u'/', -1));
    return invented ? QStringLiteral("quelmari-export") : name;
}

} // namespace NavigationPolicy
