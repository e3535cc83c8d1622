#pragma once

#include <QString>

class QSettings;
class UserDefaults;

// Where the save panel of an export opens: the folder the last export went to, kept with the
// user's choices across launches, or Downloads the first time and whenever that folder is gone.
namespace ExportFolder {

inline constexpr char settingsKey[] = "quelmari.lastExportFolder";

// The folder to open in; empty when neither exists (the panel then keeps its own default).
QString initial(const UserDefaults &choices);
// Notes the folder of a file the user chose to save an export to.
void remember(UserDefaults &choices, const QString &savedFilePath);
// Earlier versions kept the folder in the settings file, which on macOS is not where the choices
// are: a folder found only there moves into the choices, once. Where both are the same store
// nothing changes.
void adoptFromSettingsFile(QSettings &settingsFile, UserDefaults &choices);

} // namespace ExportFolder
