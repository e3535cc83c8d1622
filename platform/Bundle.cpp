#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#ifdef Q_OS_MACOS
#include "platform/macos/MacNative.h"
#endif

#include "platform/LogicOnly.h"

namespace Bundle {

QString bundlePath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../.."));
}

QString infoPlistPath()
{
    return bundlePath() + QStringLiteral("/Contents/Info.plist");
}

QString resourcesPath()
{
    return bundlePath() + QStringLiteral("/Contents/Resources");
}

namespace {

// Skips the element the reader stands on, children included.
void skipValue(QXmlStreamReader &xml)
{
    xml.skipCurrentElement();
}

} // namespace

std::optional<QString> plistString(const QByteArray &data, const QString &key)
{
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != u"plist")
        return std::nullopt;
    if (!xml.readNextStartElement() || xml.name() != u"dict")
        return std::nullopt;

    std::optional<QString> found;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key")
            return std::nullopt;
        const QString name = xml.readElementText();
        if (xml.hasError() || !xml.readNextStartElement())
            return std::nullopt;
        if (name == key && !found) {
            if (xml.name() != u"string")
                return std::nullopt;
            found = xml.readElementText();
            if (xml.hasError())
                return std::nullopt;
        } else {
            skipValue(xml);
        }
    }
    // A document that breaks off later is as unreadable as one that breaks off early.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return std::nullopt;
    return found;
}

std::optional<QString> infoString(const QString &key)
{
#ifdef Q_OS_MACOS
    // macOS tools may leave Info.plist binary; the main bundle's information dictionary reads
    // either form.
    if (const std::optional<std::string> value = MacNative::mainBundleInfoString(key.toStdString()))
        return QString::fromStdString(*value);
    return std::nullopt;
#endif
    QFile file(infoPlistPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return plistString(file.readAll(), key);
}

} // namespace Bundle
