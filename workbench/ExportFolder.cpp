#include "workbench/ExportFolder.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace ExportFolder {

QString initial(const UserDefaults &choices)
{
    const QString last = choices.value(QLatin1String(settingsKey)).toString();
    if (!last.isEmpty() && QFileInfo(last).isAbsolute() && QFileInfo(last).isDir())
        return QDir::cleanPath(last);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return {};
}

void remember(UserDefaults &choices, const QString &savedFilePath)
{
    const QString folder = QFileInfo(savedFilePath).absolutePath();
    if (folder.isEmpty())
        return;
    choices.setValue(QLatin1String(settingsKey), QDir::cleanPath(folder));
}

void adoptFromSettingsFile(QSettings &settingsFile, UserDefaults &choices)
{
    const QString key = QLatin1String(settingsKey);
    if (choices.contains(key) || !settingsFile.contains(key))
        return;
    const QString folder = settingsFile.value(key).toString();
    if (!folder.isEmpty())
        choices.setValue(key, folder);
    settingsFile.remove(key);
}

} // namespace ExportFolder
