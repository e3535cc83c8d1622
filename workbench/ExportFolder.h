#pragma once

#include <QString>

class QSettings;

// Where the save panel of an export opens: the folder the last export went to, kept in the
// settings across launches, or Downloads the first time and whenever that folder is gone.
namespace ExportFolder {

inline constexpr char settingsKey[] = "quelmari.lastExportFolder";

// The folder to open in; empty when neither exists (the panel then keeps its own default).
QString initial(const QSettings &settings);
// Notes the folder of a file the user chose to save an export to.
void remember(QSettings &settings, const QString &savedFilePath);

} // namespace ExportFolder
