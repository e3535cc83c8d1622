#pragma once

#include "platform/SavePanel.h"

// QFileDialog, window-modal on the parent (a sheet on macOS), creating folders allowed.
class FileDialogSavePanel final : public SavePanel
{
public:
    std::optional<QString> chooseSavePath(QWidget *parent, const QString &title, const QString &proposedName,
                                          const QString &directory) override;
};
