#include "web/NavigationPolicy.h"

#include "core/AppConfig.h"
#include "platform/UrlOpener.h"

#include <QRegularExpression>

#include "platform/LogicOnly.h"

namespace NavigationPolicy {

namespace {

constexpr qsizetype maxNameBytes = 255;
// Longer "extensions" are part of the name, not a type worth keeping when it is cut.
constexpr qsizetype maxExtensionBytes = 32;

Action handOut(const QUrl &url)
{
    return UrlOpener::isOpenable(url) ? Action::OpenExternally : Action::Cancel;
}

bool isWebScheme(const QString &scheme)
{
    return scheme == u"http" || scheme == u"https";
}

bool isProductHost(const QString &lowerHost)
{
    return lowerHost == AppConfig::websiteHost() || lowerHost == AppConfig::websiteDomain();
}

bool isLoopback(const QString &lowerHost)
{
    return lowerHost == u"127.0.0.1";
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
    return isProductHost(lower) || isLoopback(lower);
}

Action decideNavigation(const QUrl &url, bool asDownload)
{
    if (asDownload)
        return Action::Download;
    if (url.isEmpty())
        return Action::Allow;
    const QString scheme = url.scheme().toLower();
    // A browser given such a URL would read some host out of it that these rules never saw.
    if (!url.isValid() || (isWebScheme(scheme) && url.host().isEmpty()))
        return Action::Cancel;
    // A local file never replaces the workbench: the engine refuses it to a web page and shows
    // its error page in the workbench's place.
    if (scheme == u"file")
        return Action::Cancel;
    if (url.host().isEmpty())
        return Action::Allow;
    const QString host = url.host().toLower();
    if (isLoopback(host))
        return Action::Allow;
    if (isProductHost(host)) {
        if (scheme == u"https" && (url.port() == -1 || url.port() == 443))
            return Action::Allow;
        if (scheme == u"http" && (url.port() == -1 || url.port() == 80))
            return Action::UpgradeToHttps;
    }
    return handOut(url);
}

QUrl httpsUpgrade(const QUrl &url)
{
    QUrl upgraded = url;
    upgraded.setScheme(QStringLiteral("https"));
    upgraded.setPort(-1);
    return upgraded;
}

NewWindowAction decideNewWindow(const QUrl &url)
{
    if (url.isEmpty())
        return NewWindowAction::Ignore;
    switch (decideNavigation(url)) {
    case Action::Allow:
    case Action::UpgradeToHttps:
        if (isProductHost(url.host().toLower()))
            return NewWindowAction::LoadInView;
        break;
    case Action::Cancel:
        return NewWindowAction::Ignore;
    case Action::Download:
    case Action::OpenExternally:
        break;
    }
    return UrlOpener::isOpenable(url) ? NewWindowAction::OpenExternally : NewWindowAction::Ignore;
}

QString proposedDownloadName(const QString &suggestedFileName, const QUrl &url)
{
    const QString name = lastComponent(suggestedFileName);
    const bool invented = name.isEmpty() || name == u"qwe_download" || name.startsWith(u"qwe_download.")
        || (url.scheme() == u"blob" && name == url.path().section(u'/', -1));
    return invented ? QStringLiteral("quelmari-export") : name;
}

} // namespace NavigationPolicy
