#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// Names the product, its website and the folders the application keeps its own files in.
// Read-only; safe from any thread.
class AppConfig
{
public:
    AppConfig() = delete;

    static QString appName();
    static const QUrl &homeURL();            // "https://<host>", no path
    static const QUrl &workbenchURL();       // homeURL + "/app/"
    static const QUrl &releaseManifestURL(); // homeURL + "/releases/latest.json"
    static QString websiteHost();            // lower-case host of homeURL, without a port
    static QString websiteHostText();        // the host as written in the menu and About box
    static QString websiteDomain();
    // The publisher's key that manifests must be signed with; empty: they are not signed.
    static QByteArray updatePublicKey();
    // The keys a manifest's signature may verify under: the current one and, while the publisher
    // replaces it, the next. Empty exactly when manifests are not signed.
    static QList<QByteArray> updatePublicKeys();

    // How long the apply script waits for the new version's sign that it started, in seconds.
    static int updateStartLimitSeconds();

    // The loopback builds of the tests and try-update; false in every bundle that ships.
    static bool isLoopbackBuild();

    // CFBundleShortVersionString of the running bundle, read afresh; "1.0.0" when absent.
    static QString currentVersion();

    // Created (with parents) on every access; a failure is ignored and the path returned anyway.
    static QString cacheRoot();
    static QString updatesDir();
    // Directly in cacheRoot, beside "updates"; nothing is created.
    static QString pendingCleanupFile();
    static QString applyScriptFile();
    // The apply script's copy of the bundle's exchange helper, and its record of a failed install.
    static QString exchangeHelperFile();
    static QString installFailureFile();
    // The new version's sign, after an update, that it started.
    static QString launchConfirmationFile();
    static QString webCacheDir();
};
