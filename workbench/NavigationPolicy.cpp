#include "workbench/NavigationPolicy.h"

#include "core/AppConfig.h"
#include "platform/UrlOpener.h"

namespace NavigationPolicy {

namespace {

Action handOut(const QUrl &url)
{
    return UrlOpener::isOpenable(url) ? Action::OpenExternally : Action::Cancel;
}

} // namespace

bool isKeptHost(const QString &host)
{
    const QString lower = host.toLower();
    return lower == AppConfig::websiteHost() || lower == AppConfig::websiteDomain()
        || lower == u"127.0.0.1";
}

Action decideNavigation(const QUrl &url, bool asDownload)
{
    if (asDownload)
        return Action::Download;
    if (url.isEmpty())
        return Action::Allow;
    if (url.host().isEmpty())
        return Action::Allow;
    if (isKeptHost(url.host()))
        return Action::Allow;
    return handOut(url);
}

NewWindowAction decideNewWindow(const QUrl &url)
{
    if (url.isEmpty())
        return NewWindowAction::Ignore;
    const QString host = url.host().toLower();
    if (!host.isEmpty() && (host == AppConfig::websiteHost() || host == AppConfig::websiteDomain()))
        return NewWindowAction::LoadInView;
    return UrlOpener::isOpenable(url) ? NewWindowAction::OpenExternally : NewWindowAction::Ignore;
}

QString proposedDownloadName(const QString &suggestedFileName, const QUrl &url)
{
    const QString name = suggestedFileName.trimmed();
    const bool invented = name.isEmpty() || name == u"qwe_download" || name.startsWith(u"qwe_download.")
        || (url.scheme() == u"blob" && name == url.path().section(u'/', -1));
    return invented ? QStringLiteral("quelmari-export") : name;
}

} // namespace NavigationPolicy
