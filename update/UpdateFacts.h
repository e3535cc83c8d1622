#pragma once

#include "update/TransportFailure.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the download reports while it runs: counts, not words.
struct DownloadProgress
{
    qint64 received = 0; // bytes of the package in the partial file
    qint64 total = 0;    // the whole package as the answer gives it, else the manifest's size (may be 0)
    bool includesEarlierTransfer = false; // received counts bytes kept from a transfer before this one
    bool reconnecting = false;            // the connection broke; the rest is asked for again shortly

    bool operator==(const DownloadProgress &) const = default;
};

// Why a download or the start of its installation ended.
struct UpdateFailure
{
    enum class Kind {
        InvalidAddress,  // detail: the manifest's URL as written
        InvalidFileName, // detail: the manifest's file name as written
        CannotStore,     // the updates folder refused the package; detail: the system's description
        Transfer,        // transport, or (a refused write) detail: the system's description
        Verification,    // the digest does not match; the package is gone
        InstallerStart,  // the apply script could not be written or started; detail: the system's description
        TargetNotWritable, // the bundle cannot be put where it goes; detail: the folder that refuses it
    };

    Kind kind = Kind::Transfer;
    QString detail;
    std::optional<TransportFailure> transport; // Transfer only, when the connection failed

    bool operator==(const UpdateFailure &) const = default;
};

Q_DECLARE_METATYPE(DownloadProgress)
Q_DECLARE_METATYPE(UpdateFailure)
