#include "update/TransportFailure.h"

#include <QNetworkReply>

#include "platform/LogicOnly.h"

namespace {

// The error codes that Qt derives from an HTTP status line the server did send.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

TransportFailure classify(const QNetworkReply &reply)
{
    using Kind = TransportFailure::Kind;
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return {Kind::ConnectionRefused, {}};
    case QNetworkReply::RemoteHostClosedError:
        return {Kind::RemoteHostClosed, {}};
    case QNetworkReply::HostNotFoundError:
        return {Kind::HostNotFound, {}};
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // only the idle time-out cancels a request we did not abort
        return {Kind::TimedOut, {}};
    case QNetworkReply::SslHandshakeFailedError:
        return {Kind::TlsHandshake, {}};
    case QNetworkReply::TooManyRedirectsError:
        return {Kind::TooManyRedirects, {}};
    case QNetworkReply::InsecureRedirectError:
        return {Kind::InsecureRedirect, {}};
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return {Kind::Proxy, {}};
    case QNetworkReply::ProtocolUnknownError:
        return {Kind::UnknownProtocol, {}};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return {Kind::NetworkDown, {}};
    default:
        return {Kind::Other, reply.errorString()};
    }
}

} // namespace

std::optional<TransportFailure> transportFailure(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    const bool answered = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (answered && isHttpStatusError(error))
        return std::nullopt;
    return classify(reply);
}

std::optional<TransportFailure> shortBodyFailure(const QNetworkReply &reply, qint64 bodyBytes)
{
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid())
        return std::nullopt;
    // Qt decodes a compressed body; the announced length is that of the encoded bytes.
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return std::nullopt;
    if (bodyBytes >= announced.toLongLong())
        return std::nullopt;
    return TransportFailure{TransportFailure::Kind::RemoteHostClosed, {}};
}
