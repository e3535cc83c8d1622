#include "update/ManifestFetch.h"

#include "core/AppConfig.h"
#include "update/TransportFailure.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

#include "platform/LogicOnly.h"

namespace {

constexpr int idleTimeoutMs = 10'000;
constexpr qint64 readBufferBytes = 64 * 1024;

int statusOf(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

UpdateCheckResponse responseOf(QNetworkReply &reply, QByteArray body)
{
    UpdateCheckResponse response;
    response.transportError = transportFailure(reply);
    if (!response.transportError) {
        response.httpStatus = statusOf(reply);
        response.body = std::move(body);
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
                             std::chrono::milliseconds deadline, QObject *parent)
    : QObject(parent),
      m_withSignature(withSignature)
{
    m_manifest.cap = manifestCapBytes;
    m_signature.cap = signatureCapBytes;
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, &ManifestFetch::onDeadline);
    m_deadline.start(deadline);
    get(network, manifestUrl, m_manifest);
    if (withSignature)
        get(network, signatureUrl(manifestUrl), m_signature);
}

ManifestFetch::~ManifestFetch()
{
    abandon(m_manifest.reply);
    abandon(m_signature.reply);
}

QUrl ManifestFetch::signatureUrl(const QUrl &manifestUrl)
{
    QUrl url = manifestUrl;
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

void ManifestFetch::get(QNetworkAccessManager *network, const QUrl &url, Transfer &transfer)
{
    QNetworkRequest request(url);
    // Neither a local nor a proxy's cached copy: Qt sends "Cache-Control: no-cache" and
    // "Pragma: no-cache" for this policy itself.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(idleTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QString(QStringLiteral("QuelmariDesign/") + AppConfig::currentVersion() + QStringLiteral(" (macOS)")));
    QNetworkReply *reply = network->get(request);
    // Qt holds back what it has not handed over yet instead of reading on without limit.
    reply->setReadBufferSize(readBufferBytes);
    transfer.reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, &transfer] { checkAnnouncedLength(transfer); });
    connect(reply, &QNetworkReply::readyRead, this, [this, &transfer] { readArrived(transfer); });
    connect(reply, &QNetworkReply::finished, this, [this, &transfer] { onReplyFinished(transfer); });
}

void ManifestFetch::checkAnnouncedLength(Transfer &transfer)
{
    if (!transfer.reply)
        return;
    // Compressed, the announced length is of the encoded bytes; the decoded ones are counted as
    // they come.
    const QVariant announced = transfer.reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > transfer.cap)
        refuseTooLarge(transfer);
}

void ManifestFetch::readArrived(Transfer &transfer)
{
    if (!transfer.reply)
        return;
    // One byte past the room left is enough to know; the rest is never taken out of Qt's buffer.
    const qint64 wanted = std::min(transfer.reply->bytesAvailable(), transfer.cap - transfer.body.size() + 1);
    if (wanted <= 0)
        return;
    // Room for the whole cap at once: growing by doubling would hold the old and the new copy.
    if (transfer.body.capacity() < transfer.cap + 1)
        transfer.body.reserve(transfer.cap + 1);
    const qsizetype had = transfer.body.size();
    transfer.body.resize(had + wanted);
    const qint64 read = transfer.reply->read(transfer.body.data() + had, wanted);
    transfer.body.resize(had + std::max<qint64>(read, 0));
    if (transfer.body.size() > transfer.cap)
        refuseTooLarge(transfer);
}

void ManifestFetch::refuseTooLarge(Transfer &transfer)
{
    UpdateCheckResponse response;
    response.httpStatus = statusOf(*transfer.reply);
    response.tooLarge = true;
    abandon(transfer.reply);
    transfer.reply.clear();
    transfer.body = QByteArray();
    transfer.response = response;
    // The manifest is refused whatever its signature says: nothing more to wait for.
    if (&transfer == &m_manifest && m_signature.reply) {
        abandon(m_signature.reply);
        m_signature.reply.clear();
        m_signature.response = UpdateCheckResponse{};
    }
    finishIfDone();
}

void ManifestFetch::onReplyFinished(Transfer &transfer)
{
    if (!transfer.reply)
        return;
    readArrived(transfer);
    if (!transfer.reply)
        return; // went past its cap with its last bytes
    QNetworkReply *reply = transfer.reply;
    transfer.reply.clear();
    reply->deleteLater();
    transfer.body.squeeze(); // gives back the room reserved for the cap
    transfer.response = responseOf(*reply, std::exchange(transfer.body, QByteArray()));
    finishIfDone();
}

void ManifestFetch::onDeadline()
{
    for (Transfer *transfer : {&m_manifest, &m_signature}) {
        if (!transfer->reply)
            continue;
        abandon(transfer->reply);
        transfer->reply.clear();
        transfer->body = QByteArray();
        UpdateCheckResponse response;
        response.transportError = TransportFailure{TransportFailure::Kind::TimedOut, {}};
        transfer->response = response;
    }
    finishIfDone();
}

void ManifestFetch::finishIfDone()
{
    if (m_reported || !m_manifest.response || (m_withSignature && !m_signature.response))
        return;
    m_reported = true;
    m_deadline.stop();
    emit finished(*m_manifest.response, m_withSignature ? m_signature.response : std::nullopt);
}
