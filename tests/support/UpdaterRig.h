#pragma once

#include "TestBytes.h"
#include "IsolatedHome.h"
#include "RecordingUpdateUserDriver.h"
#include "ScriptedAlertPresenter.h"
#include "core/AppConfig.h"
#include "platform/Bundle.h"
#include "platform/PlatformPaths.h"
#include "update/AutoUpdater.h"
#include "update/UpdateEnvironment.h"
#include "ui/StandardUpdateUserDriver.h"
#include "TestData.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSettings>
#include <memory>

// One user's update service as the application makes it: the standard driver (its panel is
// real, its alerts are scripted), every call recorded on the way, the application's paths in the
// test's home. bash is never started (the starts are counted) and the application is never ended
// (the requests are counted).
struct UpdaterRig
{
    static QUrl unusedManifestUrl() { return QUrl(QStringLiteral("http://127.0.0.1:9/releases/latest.json")); }

    static UpdateEnvironment environment(const QUrl &manifestUrl)
    {
        // The application's own, asking the test's server: read under whatever home is current.
        UpdateEnvironment environment = UpdateEnvironment::platform();
        environment.manifestUrl = manifestUrl;
        return environment;
    }

    // A home, settings and alerts of its own.
    explicit UpdaterRig(const QUrl &manifestUrl = unusedManifestUrl())
        : UpdaterRig(std::make_unique<IsolatedHome>(), nullptr, nullptr, manifestUrl)
    {
    }
    // In the caller's home, with its settings; its alerts when given, else alerts of its own. A
    // second rig in the same home is the application's next launch.
    UpdaterRig(QSettings &settings, const QUrl &manifestUrl, ScriptedAlertPresenter *alerts = nullptr)
        : UpdaterRig(nullptr, &settings, alerts, manifestUrl)
    {
    }
    // The same, with an environment of the test's (made from environment() above).
    UpdaterRig(QSettings &settings, const UpdateEnvironment &given)
        : UpdaterRig(nullptr, &settings, nullptr, given.manifestUrl, given)
    {
    }

    // The panel of the latest download; nothing before the first.
    UpdateProgressWindowController *panel() const { return driver.progressController(); }

    // Everything below the cache root, hidden entries included, as paths relative to it.
    static QStringList cacheEntries()
    {
        const QString root = AppConfig::cacheRoot();
        QStringList entries;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            entries.append(QDir(root).relativeFilePath(it.next()));
        entries.sort();
        return entries;
    }

    std::unique_ptr<IsolatedHome> home; // first: nothing may read a standard path before it
    std::unique_ptr<QSettings> ownSettings;
    std::unique_ptr<ScriptedAlertPresenter> ownAlerts;
    QSettings &settings;
    ScriptedAlertPresenter &alerts;
    QNetworkAccessManager network;
    StandardUpdateUserDriver driver;
    RecordingUpdateUserDriver recorded; // passes everything on to driver
    AutoUpdater updater;
    int scriptStarts = 0;
    int terminations = 0;

private:
    UpdaterRig(std::unique_ptr<IsolatedHome> ownHome, QSettings *givenSettings, ScriptedAlertPresenter *givenAlerts,
               const QUrl &manifestUrl, const std::optional<UpdateEnvironment> &given = std::nullopt)
        : home(std::move(ownHome)),
          ownSettings(givenSettings ? nullptr : std::make_unique<QSettings>(home->settingsFile(), QSettings::IniFormat)),
          ownAlerts(givenAlerts ? nullptr : std::make_unique<ScriptedAlertPresenter>()),
          settings(givenSettings ? *givenSettings : *ownSettings),
          alerts(givenAlerts ? *givenAlerts : *ownAlerts),
          driver(alerts),
          recorded(&driver),
          updater(recorded, settings, &network, given ? *given : environment(manifestUrl))
    {
        updater.setScriptStarter([this](const QString &, const QStringList &, const QProcessEnvironment &, QString *, qint64 *) {
            ++scriptStarts;
            return true;
        });
        updater.setApplicationTerminator([this] { ++terminations; });
    }
};

#ifdef QUELMARI_TEST_DATA // a test's own fixtures
namespace RigData {

inline QByteArray fixture(const QString &name)
{
    return TestData::read(QStringLiteral(QUELMARI_TEST_DATA), name);
}

} // namespace RigData
#endif
