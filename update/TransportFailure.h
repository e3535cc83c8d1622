#pragma once

#include <QString>
#include <optional>

class QNetworkReply;

// The description of a failed transfer (no connection, name lookup, TLS, idle time-out, a
// dropped connection), or nothing when the server answered: an HTTP error status is an answer,
// not a transport failure.
std::optional<QString> transportFailure(const QNetworkReply &reply);

// A body that ended before the length its response announced: the connection broke, even when Qt
// ends the reply without an error (it can, on a reset). bodyBytes counts what was read.
// Nothing when the length was not announced or the body came compressed.
std::optional<QString> shortBodyFailure(const QNetworkReply &reply, qint64 bodyBytes);
