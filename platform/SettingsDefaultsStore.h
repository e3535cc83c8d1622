#pragma once

#include "platform/UserDefaultsStore.h"

class QSettings;

// The choices in a QSettings, under their keys as given. The QSettings outlives the store.
class SettingsDefaultsStore final : public UserDefaultsStore
{
public:
    explicit SettingsDefaultsStore(QSettings &settings) : m_settings(settings) {}

    QVariant value(const QString &key, const QVariant &defaultValue) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;
    void sync() override;

private:
    QSettings &m_settings;
};
