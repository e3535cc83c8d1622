#pragma once

#include "platform/UserDefaults.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <optional>

class QWidget;

// Puts the main window where it was last (or, the first time, at its preferred size in the
// middle of the primary screen), always whole on the screen it opens on, and writes its place
// and size under WindowFrame::key a moment after it is moved or resized, and when it is
// closed, hidden or the application quits. Without defaults the window is only fitted.
class WindowFrameKeeper : public QObject
{
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 400;

    WindowFrameKeeper(QWidget *window, std::optional<UserDefaults> defaults, QSize preferred);

    // Applies the saved frame, fitted; called before the window is first shown.
    void restore();
    // Writes the window's frame now.
    void save();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Moves and shrinks the window until its whole frame, title bar included, is on a screen.
    void refit();

    QPointer<QWidget> m_window;
    std::optional<UserDefaults> m_defaults;
    QSize m_preferred;
    QTimer m_saveTimer;
    bool m_fitted = false;
};
