#pragma once

#include <QString>
#include <optional>

class QWidget;

// Asks where to save a file. Runs to its end before returning (the web engine drops a download
// that is not accepted inside its request handler). Tests answer from a script.
class SavePanel
{
public:
    virtual ~SavePanel() = default;
    // The chosen path, or nothing when the user cancelled. The panel opens in directory, unless
    // that is empty.
    virtual std::optional<QString> chooseSavePath(QWidget *parent, const QString &title,
                                                  const QString &proposedName, const QString &directory) = 0;
};
