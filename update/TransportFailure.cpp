#include "update/TransportFailure.h"

#include <QNetworkReply>

namespace {

// The error codes that Qt derives from an HTTP status line the server did send.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

std::optional<QString> transportFailure(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    const bool answered = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (answered && isHttpStatusError(error))
        return std::nullopt;
    if (error == QNetworkReply::OperationCanceledError)
        return QStringLiteral("请求超时。"); // only the idle time-out cancels a request we did not abort
    return reply.errorString();
}
