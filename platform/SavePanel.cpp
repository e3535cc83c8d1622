#include "platform/SavePanel.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

std::optional<QString> FileDialogSavePanel::chooseSavePath(QWidget *parent, const QString &title,
                                                           const QString &proposedName)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ShowDirsOnly, false);
    dialog.setOption(QFileDialog::ReadOnly, false); // creating folders allowed
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists())
        dialog.setDirectory(downloads);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
