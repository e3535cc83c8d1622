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

// The description a Chinese system would give; Qt's own texts are English only.
QString describe(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("服务器拒绝了连接。");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("服务器意外断开了连接。");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("找不到指定的服务器。");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // only the idle time-out cancels a request we did not abort
        return QStringLiteral("请求超时。");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("无法与服务器建立安全连接。");
    case QNetworkReply::TooManyRedirectsError:
        return QStringLiteral("重定向次数过多。");
    case QNetworkReply::InsecureRedirectError:
        return QStringLiteral("服务器重定向到了不安全的地址。");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("无法通过代理服务器连接。");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("不支持该地址的协议。");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("网络连接已中断。");
    default:
        return QStringLiteral("网络错误（") + reply.errorString() + QStringLiteral("）。");
    }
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
    return describe(reply);
}

std::optional<QString> shortBodyFailure(const QNetworkReply &reply, qint64 bodyBytes)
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
    return QStringLiteral("服务器意外断开了连接。");
}
