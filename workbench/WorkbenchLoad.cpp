#include "workbench/WorkbenchLoad.h"

#include <QFile>
#include <QStringDecoder>

namespace WorkbenchLoad {

namespace {
constexpr qsizetype maxDataUrlLength = 2 * 1024 * 1024;
const char dataUrlPrefix[] = "data:text/html;charset=UTF-8,";
} // namespace

QString enginePagePath(const QString &resourcesDir)
{
    return resourcesDir + QStringLiteral("/web/index.html");
}

QString engineScriptPath(const QString &resourcesDir)
{
    return resourcesDir + QStringLiteral("/web/fabric.min.js");
}

std::optional<QString> readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool fitsInlineLoad(const QString &html)
{
    return qsizetype(sizeof dataUrlPrefix - 1) + html.toUtf8().toPercentEncoding().size() <= maxDataUrlLength;
}

QString userAgent(const QString &version)
{
    return QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                          "(KHTML, like Gecko) QuelmariDesign/")
        + version;
}

QWebEngineHttpRequest cloudRequest(const QUrl &url, bool bypassCache)
{
    QWebEngineHttpRequest request(url);
    if (bypassCache) {
        // The engine's HTTP cache skips its stored entry for a request that says no-cache.
        request.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
        request.setHeader(QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache"));
    }
    return request;
}

} // namespace WorkbenchLoad
