#include "workbench/WindowFrameKeeper.h"

#include "workbench/WindowFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

QList<QRect> availableScreens()
{
    QList<QRect> areas;
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        areas.append(primary->availableGeometry());
    for (const QScreen *screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            areas.append(screen->availableGeometry());
    }
    return areas;
}

// Known only once the platform has made the window (on macOS as soon as it exists, on X11 once
// the window manager has framed it); nothing before.
QMargins frameMargins(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

} // namespace

WindowFrameKeeper::WindowFrameKeeper(QWidget *window, std::optional<UserDefaults> defaults, QSize preferred)
    : QObject(window), m_window(window), m_defaults(std::move(defaults)), m_preferred(preferred)
{
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &WindowFrameKeeper::save);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_saveTimer.isActive())
            save();
    });
    window->installEventFilter(this);
}

void WindowFrameKeeper::restore()
{
    std::optional<WindowFrame::Stored> stored;
    if (m_defaults)
        stored = WindowFrame::decode(m_defaults->value(WindowFrame::key).toString());
    const std::optional<QRect> saved = stored ? std::optional<QRect>(stored->geometry) : std::nullopt;
    m_window->setGeometry(WindowFrame::fit(saved, availableScreens(), m_preferred, m_window->minimumSize(),
                                           frameMargins(m_window)));
    if (stored && stored->state != Qt::WindowNoState)
        m_window->setWindowState(stored->state);
}

void WindowFrameKeeper::refit()
{
    if (!m_window || (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    const QRect now = m_window->geometry();
    const QRect fitted = WindowFrame::fit(now, availableScreens(), m_preferred, m_window->minimumSize(),
                                          frameMargins(m_window));
    if (fitted != now)
        m_window->setGeometry(fitted);
}

void WindowFrameKeeper::save()
{
    m_saveTimer.stop();
    // Nothing to keep before the window has been on screen; after, also while it is hidden.
    if (!m_defaults || !m_window || !m_fitted)
        return;
    const Qt::WindowStates states = m_window->windowState();
    WindowFrame::Stored stored{m_window->normalGeometry()};
    if (states & Qt::WindowFullScreen)
        stored.state = Qt::WindowFullScreen;
    else if (states & Qt::WindowMaximized)
        stored.state = Qt::WindowMaximized;
    if (!stored.geometry.isValid())
        return;
    const QString text = WindowFrame::encode(stored);
    if (m_defaults->value(WindowFrame::key).toString() != text) {
        m_defaults->setValue(WindowFrame::key, text);
        m_defaults->sync();
    }
}

bool WindowFrameKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            // The title bar's height is known now on macOS, and the window not yet on screen.
            if (!m_fitted) {
                m_fitted = true;
                refit();
                if (QWindow *handle = m_window->windowHandle())
                    handle->installEventFilter(this);
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            if (m_window->isVisible() && !(m_window->windowState() & Qt::WindowMinimized))
                m_saveTimer.start();
            break;
        case QEvent::Close:
        case QEvent::Hide:
            save();
            break;
        default:
            break;
        }
    } else if (event->type() == QEvent::Expose && m_window && watched == m_window->windowHandle()) {
        // Elsewhere the frame is known once the window manager has put one around the window.
        watched->removeEventFilter(this);
        refit();
    }
    return QObject::eventFilter(watched, event);
}
