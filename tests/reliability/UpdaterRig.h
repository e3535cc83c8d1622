#pragma once

#include "TestBytes.h"
#include "IsolatedHome.h"
#include "ScriptedAlertPresenter.h"
#include "core/AppConfig.h"
#include "update/AutoUpdater.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSettings>
#include <memory>

// One user's update service with a home of its own: the alerts are scripted, bash is never
// started (the starts are counted) and the application is never ended (the requests are counted).
struct UpdaterRig
{
    explicit UpdaterRig(const QUrl &manifestUrl = QUrl(QStringLiteral("http://127.0.0.1:9/releases/latest.json")))
        : home(std::make_unique<IsolatedHome>()),
          settings(home->settingsFile(), QSettings::IniFormat),
          updater(alerts, settings, &network, manifestUrl)
    {
        updater.setScriptStarter([this](const QString &, const QStringList &, const QProcessEnvironment &, QString *) {
            ++scriptStarts;
            return true;
        });
        updater.setApplicationTerminator([this] { ++terminations; });
    }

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
    QSettings settings;
    ScriptedAlertPresenter alerts;
    QNetworkAccessManager network;
    AutoUpdater updater;
    int scriptStarts = 0;
    int terminations = 0;
};

namespace RigData {

inline QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(QUELMARI_TEST_DATA "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

} // namespace RigData
