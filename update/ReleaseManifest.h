#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// A patch that turns the bundle of version `from` into this release's, offered beside the full
// package. Clients that know no deltas never look at them.
struct ReleaseDelta
{
    QString from;
    QString url;
    qint64 size = 0;
    QString sha256;

    friend bool operator==(const ReleaseDelta &, const ReleaseDelta &) = default;

    // Nothing unless every key is there with its type; unknown keys are ignored.
    static std::optional<ReleaseDelta> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
};

// The installation package of one platform, the object under "macos" in the release manifest.
struct ReleaseArtifact
{
    QString url;
    QString filename;
    qint64 size = 0;
    QString sha256;
    std::optional<QString> arch;
    // Optional and forgiving: a malformed entry is dropped and a "deltas" that is not an array is
    // ignored, so a delta never costs a client the full package. Written only when non-empty.
    QList<ReleaseDelta> deltas = {};

    friend bool operator==(const ReleaseArtifact &, const ReleaseArtifact &) = default;

    // Nothing unless every required key is there with its type; unknown keys are ignored.
    static std::optional<ReleaseArtifact> fromJson(const QJsonObject &object);
    // Absent optional fields are left out rather than written as null.
    QJsonObject toJson() const;
};

// The document the website publishes at AppConfig::releaseManifestURL().
struct ReleaseManifest
{
    QString version;
    std::optional<QString> minSupportedVersion;
    QString releaseDate;
    QStringList notes;
    std::optional<ReleaseArtifact> macos;
    // When the publisher's signature over this manifest stops counting, RFC 3339 in UTC as
    // writeExpiry() makes it; kept as written. Only a build with a publisher key reads it.
    std::optional<QString> expires;
    // A release that reaches users over rolloutDays days from rolloutStart (written as
    // writeExpiry() makes it; kept as written). Forgiving, so that a rollout never costs a client
    // the release: a key of another type is dropped and never fails the manifest, and what counts
    // as a rollout is RolloutGate's to say. Only a build with a publisher key reads them.
    std::optional<QString> rolloutStart = {};
    std::optional<qint64> rolloutDays = {};

    friend bool operator==(const ReleaseManifest &, const ReleaseManifest &) = default;

    // "2027-01-29T12:00:00Z" (fractions of a second allowed, nothing but Z as the zone), or nothing.
    static std::optional<QDateTime> readExpiry(const QString &text);
    static QString writeExpiry(const QDateTime &moment);

    // A complete record or nothing: no partial result. Keys are case-sensitive; a "size" must be
    // an integral JSON number that fits 64 bits.
    static std::optional<ReleaseManifest> decode(const QByteArray &json);
    static std::optional<ReleaseManifest> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    QByteArray encode() const;
};
