#include "platform/SettingsDefaultsStore.h"

#include <QSettings>

#include "platform/LogicOnly.h"

QVariant SettingsDefaultsStore::value(const QString &key, const QVariant &defaultValue) const
{
    return m_settings.value(key, defaultValue);
}

void SettingsDefaultsStore::setValue(const QString &key, const QVariant &value)
{
    m_settings.setValue(key, value);
}

void SettingsDefaultsStore::remove(const QString &key)
{
    m_settings.remove(key);
}

bool SettingsDefaultsStore::contains(const QString &key) const
{
    return m_settings.contains(key);
}

void SettingsDefaultsStore::sync()
{
    m_settings.sync();
}
