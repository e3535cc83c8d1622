#include "workbench/ExportFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ExportFolder {

QString initial(const QSettings &settings)
{
    const QString last = settings.value(QLatin1String(settingsKey)).toString();
    if (!last.isEmpty() && QFileInfo(last).isAbsolute() && QFileInfo(last).isDir())
        return QDir::cleanPath(last);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return {};
}

void remember(QSettings &settings, const QString &savedFilePath)
{
    const QString folder = QFileInfo(savedFilePath).absolutePath();
    if (folder.isEmpty())
        return;
    settings.setValue(QLatin1String(settingsKey), QDir::cleanPath(folder));
}

} // namespace ExportFolder
