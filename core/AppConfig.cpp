/*
 * Joins values fixed at build time with the user's cache location into the URLs, keys and paths
 * the program uses. The three URLs pass through fixedUrl(), which ends the process on an unusable
 * configuration, so callers need no check of their own. The cache paths all start from
 * cacheRoot(), which makes its folder on each call, so a folder removed while the program runs
 * comes back at the next request.
 */
#include "core/AppConfig.h"

#include "core/SiteConfig.h"
#include "platform/Bundle.h"

#include <QDir>
#include <QStandardPaths>

#include "platform/LogicOnly.h"

namespace {

QUrl fixedUrl(const QString &path)
{
    const QUrl url(SiteConfig::scheme() + QStringLiteral("://") + SiteConfig::host() + path,
                   QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        qFatal("invalid website URL in the build configuration");
    return url;
}

QString ensureDir(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

} // namespace

QString AppConfig::appName()
{
    return QStringLiteral("Quelmari Design");
}

// Function-local statics: formed once, thread-safe on first use.
const QUrl &AppConfig::homeURL()
{
    static const QUrl url = fixedUrl(QString());
    return url;
}

const QUrl &AppConfig::workbenchURL()
{
    static const QUrl url = fixedUrl(QStringLiteral("/app/"));
    return url;
}

const QUrl &AppConfig::releaseManifestURL()
{
    static const QUrl url = fixedUrl(QStringLiteral("/releases/latest.json"));
    return url;
}

QString AppConfig::websiteHost()
{
    // QUrl::host() leaves out the port: a configured host of Name:8080 gives name here, while
    // websiteHostText() keeps Name:8080.
    return homeURL().host().toLower();
}

QString AppConfig::websiteHostText()
{
    return SiteConfig::host();
}

QString AppConfig::websiteDomain()
{
    return SiteConfig::domain().toLower();
}

QByteArray AppConfig::updatePublicKey()
{
    return SiteConfig::updatePublicKey().toLatin1();
}

QList<QByteArray> AppConfig::updatePublicKeys()
{
    QList<QByteArray> keys;
    // The build refuses a next key without a current one (cmake/Bundle.cmake).
    if (const QByteArray current = updatePublicKey(); !current.isEmpty()) {
        keys.append(current);
        // Looked at only when there is a current key, so a next key alone still gives the empty
        // list that stands for unsigned manifests. The current key comes first.
        if (const QByteArray next = SiteConfig::updateNextPublicKey().toLatin1(); !next.isEmpty())
            keys.append(next);
    }
    return keys;
}

int AppConfig::updateStartLimitSeconds()
{
    return SiteConfig::updateStartLimitSeconds();
}

bool AppConfig::isLoopbackBuild()
{
    return SiteConfig::loopbackBuild();
}

QString AppConfig::currentVersion()
{
    return Bundle::infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("1.0.0"));
}

QString AppConfig::cacheRoot()
{
    // The generic location contains neither the organization nor the application name, so the
    // folder does not depend on what main() sets for them.
    return ensureDir(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
                     + QStringLiteral("/QuelmariDesign"));
}

QString AppConfig::updatesDir()
{
    return ensureDir(cacheRoot() + QStringLiteral("/updates"));
}

QString AppConfig::pendingCleanupFile()
{
    // Asking for the path makes the cache folder through cacheRoot(), but not the file itself.
    return cacheRoot() + QStringLiteral("/pending_cleanup.json");
}

QString AppConfig::applyScriptFile()
{
    return cacheRoot() + QStringLiteral("/apply_update.sh");
}

QString AppConfig::exchangeHelperFile()
{
    return cacheRoot() + QStringLiteral("/quelmari-exchange");
}

QString AppConfig::installFailureFile()
{
    return cacheRoot() + QStringLiteral("/install_failure");
}

QString AppConfig::launchConfirmationFile()
{
    return cacheRoot() + QStringLiteral("/launch_confirmed");
}

QString AppConfig::webCacheDir()
{
    return ensureDir(cacheRoot() + QStringLiteral("/webcache"));
}
