#include "update/ManifestFetch.h"

#include "core/AppConfig.h"
#include "update/TransportFailure.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "platform/LogicOnly.h"

namespace {

constexpr int idleTimeoutMs = 10'000;

UpdateCheckResponse responseOf(QNetworkReply &reply)
{
    UpdateCheckResponse response;
    response.transportError = transportFailure(reply);
    if (!response.transportError) {
        response.httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        response.body = reply.readAll();
        // Half a manifest is a broken connection, not an invalid manifest.
        response.transportError = shortBodyFailure(reply, response.body.size());
        if (response.transportError)
            response.body.clear();
    }
    return response;
}

void abandon(QNetworkReply *reply)
{
    if (!reply)
        return;
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
}

} // namespace

ManifestFetch::ManifestFetch(QNetworkAccessManager *network, const QUrl &manifestUrl, bool withSignature,
                             QObject *parent)
    : QObject(parent),
      m_withSignature(withSignature)
{
    m_manifestReply = get(network, manifestUrl);
    if (withSignature)
        m_signatureReply = get(network, signatureUrl(manifestUrl));
}

ManifestFetch::~ManifestFetch()
{
    abandon(m_manifestReply);
    abandon(m_signatureReply);
}

QUrl ManifestFetch::signatureUrl(const QUrl &manifestUrl)
{
    QUrl url = manifestUrl;
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

QNetworkReply *ManifestFetch::get(QNetworkAccessManager *network, const QUrl &url)
{
    QNetworkRequest request(url);
    // Neither a local nor a proxy's cached copy.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setTransferTimeout(idleTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString(QStringLiteral("QuelmariDesign/") + AppConfig::currentVersion() + QStringLiteral(" (macOS)")));
    QNetworkReply *reply = network->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
    return reply;
}

void ManifestFetch::onReplyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply == m_manifestReply) {
        m_manifest = responseOf(*reply);
        m_manifestReply.clear();
    } else if (reply == m_signatureReply) {
        m_signature = responseOf(*reply);
        m_signatureReply.clear();
    }
    if (!m_manifest || (m_withSignature && !m_signature))
        return;
    emit finished(*m_manifest, m_signature);
}
