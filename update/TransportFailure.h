#pragma once

#include <QString>
#include <optional>

class QNetworkReply;

// The description of a failed transfer (no connection, name lookup, TLS, idle time-out, a
// dropped connection), or nothing when the server answered: an HTTP error status is an answer,
// not a transport failure.
std::optional<QString> transportFailure(const QNetworkReply &reply);
