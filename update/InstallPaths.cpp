#include "update/InstallPaths.h"

#include <QFileInfo>

#include "platform/LogicOnly.h"

QString installTargetPath(const QString &bundlePath, const QString &fallbackPath)
{
    if (!bundlePath.endsWith(QLatin1StringView(".app")))
        return fallbackPath;
    const QFileInfo parent(QFileInfo(bundlePath).absolutePath());
    return parent.isDir() && parent.isWritable() ? bundlePath : fallbackPath;
}
