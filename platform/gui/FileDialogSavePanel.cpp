#include "platform/gui/FileDialogSavePanel.h"

#include <QFileDialog>

std::optional<QString> FileDialogSavePanel::chooseSavePath(QWidget *parent, const QString &title,
                                                           const QString &proposedName, const QString &directory)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ShowDirsOnly, false);
    dialog.setOption(QFileDialog::ReadOnly, false); // creating folders allowed
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (!directory.isEmpty())
        dialog.setDirectory(directory);
    dialog.selectFile(proposedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
