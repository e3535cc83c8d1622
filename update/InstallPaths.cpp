#include "update/InstallPaths.h"

#include <QFileInfo>

#include "platform/LogicOnly.h"

std::optional<QString> packageFileName(const QString &manifestFilename)
{
    if (manifestFilename.endsWith(u'/'))
        return std::nullopt;
    const QString name = manifestFilename.mid(manifestFilename.lastIndexOf(u'/') + 1);
    if (name.isEmpty() || name == u"." || name == u"..")
        return std::nullopt;
    return name;
}

QString installTargetPath(const QString &bundlePath, const QString &fallbackPath)
{
    if (!bundlePath.endsWith(QLatin1StringView(".app")))
        return fallbackPath;
    const QFileInfo parent(QFileInfo(bundlePath).absolutePath());
    return parent.isDir() && parent.isWritable() ? bundlePath : fallbackPath;
}
