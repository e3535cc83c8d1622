#include "platform/UrlOpener.h"

#include "platform/LogicOnly.h"

bool UrlOpener::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

void UrlOpener::open(const QUrl &url)
{
    if (isOpenable(url))
        openExternally(url);
}
