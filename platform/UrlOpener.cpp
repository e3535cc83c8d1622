#include "platform/UrlOpener.h"

#include <QStringList>

#include "platform/LogicOnly.h"

bool UrlOpener::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

QUrl UrlOpener::handedOut(const QUrl &url)
{
    if (url.scheme().toLower() != u"mailto" || !url.hasQuery())
        return url;
    static const QStringList fields = {QStringLiteral("to"), QStringLiteral("cc"), QStringLiteral("bcc"),
                                       QStringLiteral("subject"), QStringLiteral("body")};
    QStringList kept;
    for (const QString &pair : url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts)) {
        // Mail programs read a field's name decoded and in any case.
        const QString name = QUrl::fromPercentEncoding(pair.section(u'=', 0, 0).toUtf8()).toLower();
        if (fields.contains(name))
            kept.append(pair);
    }
    QUrl filtered = url;
    filtered.setQuery(kept.isEmpty() ? QString() : kept.join(u'&'), QUrl::StrictMode);
    return filtered;
}

void UrlOpener::open(const QUrl &url)
{
    if (isOpenable(url))
        openExternally(handedOut(url));
}
