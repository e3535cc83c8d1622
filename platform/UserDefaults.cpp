#include "platform/UserDefaults.h"

#include <QSettings>
#include <QStringList>

#ifdef Q_OS_MACOS
#include "platform/macos/MacNative.h"

#include <string>
#include <vector>

namespace {

std::optional<QStringList> stringList(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList list;
    for (const QVariant &element : value.toList()) {
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

} // namespace
#endif

#include "platform/LogicOnly.h"

UserDefaults UserDefaults::standard(QSettings &elsewhere)
{
#ifdef Q_OS_MACOS
    Q_UNUSED(elsewhere);
    return UserDefaults();
#else
    return UserDefaults(elsewhere);
#endif
}

QVariant UserDefaults::value(const QString &key, const QVariant &defaultValue) const
{
    if (m_settings)
        return m_settings->value(key, defaultValue);
#ifdef Q_OS_MACOS
    const MacNative::DefaultsValue stored = MacNative::defaultsValue(key.toStdString());
    switch (stored.kind) {
    case MacNative::DefaultsValue::Kind::Absent:
        return defaultValue;
    case MacNative::DefaultsValue::Kind::String:
        return QString::fromStdString(stored.string);
    case MacNative::DefaultsValue::Kind::Number:
        return stored.boolean;
    case MacNative::DefaultsValue::Kind::StringList: {
        QStringList list;
        for (const std::string &element : stored.list)
            list.append(QString::fromStdString(element));
        return list;
    }
    case MacNative::DefaultsValue::Kind::Other:
        return QVariant();
    }
#endif
    return defaultValue;
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (m_settings) {
        m_settings->setValue(key, value);
        return;
    }
#ifdef Q_OS_MACOS
    const std::string name = key.toStdString();
    if (value.typeId() == QMetaType::Bool) {
        MacNative::setDefaultsBool(name, value.toBool());
    } else if (const std::optional<QStringList> list = stringList(value)) {
        std::vector<std::string> elements;
        for (const QString &element : *list)
            elements.push_back(element.toStdString());
        MacNative::setDefaultsStringList(name, elements);
    } else {
        MacNative::setDefaultsString(name, value.toString().toStdString());
    }
#endif
}

void UserDefaults::remove(const QString &key)
{
    if (m_settings) {
        m_settings->remove(key);
        return;
    }
#ifdef Q_OS_MACOS
    MacNative::removeDefaultsValue(key.toStdString());
#endif
}

bool UserDefaults::contains(const QString &key) const
{
    if (m_settings)
        return m_settings->contains(key);
#ifdef Q_OS_MACOS
    return MacNative::defaultsValue(key.toStdString()).kind != MacNative::DefaultsValue::Kind::Absent;
#else
    return false;
#endif
}

void UserDefaults::sync()
{
    // NSUserDefaults writes by itself; a QSettings file is written now.
    if (m_settings)
        m_settings->sync();
}
