#pragma once

#include <QString>
#include <optional>

class QWidget;

// Asks where to save a file. Runs to its end before returning; the caller opens one at a time.
// Tests answer from a script.
class SavePanel
{
public:
    virtual ~SavePanel() = default;
    // The chosen path, or nothing when the user cancelled. The panel opens in directory, unless
    // that is empty.
    virtual std::optional<QString> chooseSavePath(QWidget *parent, const QString &title,
                                                  const QString &proposedName, const QString &directory) = 0;
};
