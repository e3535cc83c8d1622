#include "update/ReleaseManifest.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

#include "platform/LogicOnly.h"

namespace {

std::optional<QString> requiredString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Missing and null both mean absent; any other non-string fails (outer nullopt).
std::optional<std::optional<QString>> optionalString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>(value.toString());
}

// QJsonValue keeps a number as an exact 64-bit integer when it is integral and fits; anything
// else (a fraction, 2^63 and beyond) is a double and refused here.
std::optional<qint64> requiredInt64(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const QCborValue exact = QCborValue::fromJsonValue(value);
    if (!exact.isInteger())
        return std::nullopt;
    return exact.toInteger();
}

void insertOptional(QJsonObject &object, QLatin1StringView key, const std::optional<QString> &value)
{
    if (value)
        object.insert(key, *value);
}

} // namespace

std::optional<ReleaseDelta> ReleaseDelta::fromJson(const QJsonObject &object)
{
    const auto from = requiredString(object, QLatin1StringView("from"));
    const auto url = requiredString(object, QLatin1StringView("url"));
    const auto size = requiredInt64(object, QLatin1StringView("size"));
    const auto sha256 = requiredString(object, QLatin1StringView("sha256"));
    if (!from || !url || !size || !sha256)
        return std::nullopt;
    return ReleaseDelta{*from, *url, *size, *sha256};
}

QJsonObject ReleaseDelta::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1StringView("from"), from);
    object.insert(QLatin1StringView("url"), url);
    object.insert(QLatin1StringView("size"), size);
    object.insert(QLatin1StringView("sha256"), sha256);
    return object;
}

std::optional<ReleaseArtifact> ReleaseArtifact::fromJson(const QJsonObject &object)
{
    ReleaseArtifact artifact;
    const auto url = requiredString(object, QLatin1StringView("url"));
    if (!url)
        return std::nullopt;
    const auto filename = requiredString(object, QLatin1StringView("filename"));
    if (!filename)
        return std::nullopt;
    const auto size = requiredInt64(object, QLatin1StringView("size"));
    if (!size)
        return std::nullopt;
    const auto sha256 = requiredString(object, QLatin1StringView("sha256"));
    if (!sha256)
        return std::nullopt;
    const auto arch = optionalString(object, QLatin1StringView("arch"));
    if (!arch)
        return std::nullopt;
    QList<ReleaseDelta> deltas;
    const QJsonValue deltasValue = object.value(QLatin1StringView("deltas"));
    if (deltasValue.isArray()) {
        for (const QJsonValue &entry : deltasValue.toArray()) {
            if (!entry.isObject())
                continue;
            if (auto delta = ReleaseDelta::fromJson(entry.toObject()))
                deltas.append(*delta);
        }
    }
    return ReleaseArtifact{*url, *filename, *size, *sha256, *arch, deltas};
}

QJsonObject ReleaseArtifact::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1StringView("url"), url);
    object.insert(QLatin1StringView("filename"), filename);
    object.insert(QLatin1StringView("size"), size);
    object.insert(QLatin1StringView("sha256"), sha256);
    insertOptional(object, QLatin1StringView("arch"), arch);
    if (!deltas.isEmpty()) {
        QJsonArray array;
        for (const ReleaseDelta &delta : deltas)
            array.append(delta.toJson());
        object.insert(QLatin1StringView("deltas"), array);
    }
    return object;
}

std::optional<ReleaseManifest> ReleaseManifest::decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

std::optional<ReleaseManifest> ReleaseManifest::fromJson(const QJsonObject &object)
{
    const auto version = requiredString(object, QLatin1StringView("version"));
    if (!version)
        return std::nullopt;
    const auto minSupportedVersion = optionalString(object, QLatin1StringView("minSupportedVersion"));
    if (!minSupportedVersion)
        return std::nullopt;
    const auto releaseDate = requiredString(object, QLatin1StringView("releaseDate"));
    if (!releaseDate)
        return std::nullopt;

    const QJsonValue notesValue = object.value(QLatin1StringView("notes"));
    if (!notesValue.isArray())
        return std::nullopt;
    QStringList notes;
    for (const QJsonValue &note : notesValue.toArray()) {
        if (!note.isString())
            return std::nullopt;
        notes.append(note.toString());
    }

    std::optional<ReleaseArtifact> macos;
    const QJsonValue macosValue = object.value(QLatin1StringView("macos"));
    if (macosValue.isObject()) {
        macos = ReleaseArtifact::fromJson(macosValue.toObject());
        if (!macos)
            return std::nullopt;
    } else if (!macosValue.isUndefined() && !macosValue.isNull()) {
        return std::nullopt;
    }
    const auto expires = optionalString(object, QLatin1StringView("expires"));
    if (!expires)
        return std::nullopt;
    const QJsonValue rolloutStart = object.value(QLatin1StringView("rolloutStart"));
    return ReleaseManifest{*version,
                           *minSupportedVersion,
                           *releaseDate,
                           notes,
                           macos,
                           *expires,
                           rolloutStart.isString() ? std::optional(rolloutStart.toString()) : std::nullopt,
                           requiredInt64(object, QLatin1StringView("rolloutDays"))};
}

QJsonObject ReleaseManifest::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1StringView("version"), version);
    insertOptional(object, QLatin1StringView("minSupportedVersion"), minSupportedVersion);
    object.insert(QLatin1StringView("releaseDate"), releaseDate);
    object.insert(QLatin1StringView("notes"), QJsonArray::fromStringList(notes));
    if (macos)
        object.insert(QLatin1StringView("macos"), macos->toJson());
    insertOptional(object, QLatin1StringView("expires"), expires);
    insertOptional(object, QLatin1StringView("rolloutStart"), rolloutStart);
    if (rolloutDays)
        object.insert(QLatin1StringView("rolloutDays"), *rolloutDays);
    return object;
}

QByteArray ReleaseManifest::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<QDateTime> ReleaseManifest::readExpiry(const QString &text)
{
    // Qt's ISO reader also takes dates without a time and local times: the shape comes first.
    static const QRegularExpression shape(
        QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{1,9})?Z$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    // Qt reads at most milliseconds.
    QString trimmed = text;
    if (const qsizetype dot = trimmed.indexOf(u'.'); dot >= 0)
        trimmed = trimmed.left(std::min<qsizetype>(dot + 4, trimmed.size() - 1)) + u'Z';
    const QDateTime moment = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!moment.isValid() || moment.timeSpec() != Qt::UTC)
        return std::nullopt;
    return moment;
}

QString ReleaseManifest::writeExpiry(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}
