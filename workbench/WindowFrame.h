#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <Qt>
#include <optional>

// Where the main window goes: the place and size it had when it was last moved, resized or
// closed, kept under one user-defaults key, and fitted to the screens there are now. Pure
// functions over rectangles; WindowFrameKeeper applies them to the window.
namespace WindowFrame {

inline const QString key = QStringLiteral("quelmari.windowFrame");

struct Stored
{
    // The window's content rectangle in its normal state (not maximised, not full screen).
    QRect geometry;
    // Qt::WindowNoState, Qt::WindowMaximized or Qt::WindowFullScreen.
    Qt::WindowState state = Qt::WindowNoState;

    bool operator==(const Stored &) const = default;
};

// "x,y,width,height", followed by ",maximised" or ",fullScreen" when the window was.
QString encode(const Stored &stored);
// Nothing for a value that is not one of those: a corrupt value is ignored.
std::optional<Stored> decode(const QString &text);

// The content rectangle for the window. `screens` are the available geometries of the screens,
// the primary one first; `frame` is what the title bar and borders add around the content.
// A saved rectangle stays on the screen it overlaps most, moved and shrunk until its whole frame
// is on that screen; one on no screen comes back centred on the primary. Without one the window
// has the preferred size, shrunk to fit, centred on the primary screen. The minimum size holds
// even on a smaller screen, whose top left corner then keeps the title bar on screen.
QRect fit(const std::optional<QRect> &saved, const QList<QRect> &screens, QSize preferred, QSize minimum,
          const QMargins &frame);

} // namespace WindowFrame
