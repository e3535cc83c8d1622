#pragma once

#include <QString>
#include <optional>

class QNetworkReply;

// Why a transfer failed without an answer from the server, or with an answer that cannot be the
// package. The words for it are the user driver's; this names the kind, and for a kind of its
// own Qt's description.
struct TransportFailure
{
    enum class Kind {
        ConnectionRefused,
        RemoteHostClosed, // also a body that ended before its announced length
        HostNotFound,
        TimedOut,
        TlsHandshake,
        TooManyRedirects,
        InsecureRedirect,
        Proxy,
        UnknownProtocol,
        NetworkDown,
        WrongLength, // the answer announced or sent another length than the package's (the manifest's size)
        Other, // systemDescription says what
    };

    Kind kind = Kind::Other;
    QString systemDescription; // Qt's own (English) text; only shown for Kind::Other

    bool operator==(const TransportFailure &) const = default;
};

// The failure of a transfer (no connection, name lookup, TLS, idle time-out, a dropped
// connection), or nothing when the server answered: an HTTP error status is an answer, not a
// transport failure.
std::optional<TransportFailure> transportFailure(const QNetworkReply &reply);

// A body that ended before the length its response announced: the connection broke, even when Qt
// ends the reply without an error (it can, on a reset). bodyBytes counts what was read.
// Nothing when the length was not announced or the body came compressed.
std::optional<TransportFailure> shortBodyFailure(const QNetworkReply &reply, qint64 bodyBytes);
