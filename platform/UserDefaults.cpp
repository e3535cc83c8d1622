#include "platform/UserDefaults.h"

#include "platform/SettingsDefaultsStore.h"

#include "platform/LogicOnly.h"

UserDefaults::UserDefaults(QSettings &settings) : m_store(std::make_shared<SettingsDefaultsStore>(settings))
{
}

QVariant UserDefaults::value(const QString &key, const QVariant &defaultValue) const
{
    return m_store->value(key, defaultValue);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    m_store->setValue(key, value);
}

void UserDefaults::remove(const QString &key)
{
    m_store->remove(key);
}

bool UserDefaults::contains(const QString &key) const
{
    return m_store->contains(key);
}

void UserDefaults::sync()
{
    m_store->sync();
}
