#pragma once

#include "platform/UserDefaultsStore.h"

#include <QString>
#include <QVariant>
#include <memory>

class QSettings;

// The user's choices under their exact keys ("quelmari.skippedVersion", "quelmari.autoCleanInstaller",
// "quelmari.dismissedDownloadDmgs", "quelmari.windowFrame"), and the installation's place in a
// rollout ("quelmari.rolloutDraw", a text). A QSettings on Linux and in every test; in the macOS
// application the standard user defaults of its own domain, which QSettings cannot reach there
// (it writes "quelmari·skippedVersion" into a domain named after the organization).
// Strings, booleans and lists of strings are what the keys hold. Copies share one store.
class UserDefaults
{
public:
    // Implicit: a QSettings is where the choices go unless the application says otherwise.
    UserDefaults(QSettings &settings);
    explicit UserDefaults(std::shared_ptr<UserDefaultsStore> store) : m_store(std::move(store)) {}

    // The application's own: NSUserDefaults on macOS, `elsewhere` on every other platform.
    // One implementation per platform (platform/<os>/StandardUserDefaults.cpp).
    static UserDefaults standard(QSettings &elsewhere);

    QVariant value(const QString &key, const QVariant &defaultValue = {}) const;
    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;
    void sync();

private:
    std::shared_ptr<UserDefaultsStore> m_store;
};
