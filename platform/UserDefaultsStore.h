#pragma once

#include <QString>
#include <QVariant>

// Where the user's choices are kept: a QSettings file (SettingsDefaultsStore) on Linux and in
// every test, the standard user defaults in the macOS application. Strings, booleans and lists
// of strings are what the keys hold.
class UserDefaultsStore
{
public:
    virtual ~UserDefaultsStore() = default;

    virtual QVariant value(const QString &key, const QVariant &defaultValue) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;
    // Written out now where the store does not write by itself.
    virtual void sync() = 0;
};
