#include "update/UpdateRecovery.h"

#include "core/AppConfig.h"
#include "platform/FileTree.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace UpdateRecovery {

namespace {

QStringList entries(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

int removeStagingFolders(const QString &bundlePath)
{
    const QFileInfo bundle(bundlePath);
    const QString parent = bundle.absolutePath();
    const QString bundleCanonical = bundle.canonicalFilePath();
    int removed = 0;
    for (const QString &name : entries(parent, QStringLiteral(".quelmari-update-*"))) {
        const QString path = parent + u'/' + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid())
            continue;
        // A bundle started from the staging folder (its old place would not take it back).
        if (!bundleCanonical.isEmpty() && bundleCanonical.startsWith(info.canonicalFilePath() + u'/'))
            continue;
        if (FileTree::removeTree(path))
            ++removed;
    }
    return removed;
}

int removeEmptyMountPoints(const QString &folder, int minAgeSeconds)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minAgeSeconds);
    int removed = 0;
    for (const QString &name : entries(folder, QStringLiteral("quelmari-update-*"))) {
        const QString path = folder + u'/' + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid() || info.lastModified() > before)
            continue;
        // rmdir takes only an empty folder, and never a mounted volume.
        if (::rmdir(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    return removed;
}

int removePackageFolders(const QString &cacheRoot)
{
    int removed = 0;
    for (const QString &name : entries(cacheRoot, QStringLiteral("package-??????"))) {
        const QString path = cacheRoot + u'/' + name;
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid())
            continue;
        if (FileTree::removeTree(path))
            ++removed;
    }
    return removed;
}

void recover(const QString &bundlePath)
{
    removeStagingFolders(bundlePath);
    removeEmptyMountPoints(QString::fromLatin1(mountParent));
    removePackageFolders(AppConfig::cacheRoot());
}

} // namespace UpdateRecovery
