#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// The installation package of one platform, the object under "macos" in the release manifest.
struct ReleaseArtifact
{
    QString url;
    QString filename;
    qint64 size = 0;
    QString sha256;
    std::optional<QString> arch;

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

    friend bool operator==(const ReleaseManifest &, const ReleaseManifest &) = default;

    // A complete record or nothing: no partial result. Keys are case-sensitive; a "size" must be
    // an integral JSON number that fits 64 bits.
    static std::optional<ReleaseManifest> decode(const QByteArray &json);
    static std::optional<ReleaseManifest> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    QByteArray encode() const;
};
