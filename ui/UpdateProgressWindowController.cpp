#include "ui/UpdateProgressWindowController.h"

#include "ui/UpdateTexts.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMutexLocker>
#include <QPalette>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace {

constexpr int panelWidth = 400;
constexpr int panelHeight = 128;
// At most 60 changes of the panel per second.
constexpr qint64 frameNanoseconds = 1'000'000'000 / 60;

// The layout is given with the origin at the bottom left; Qt counts from the top.
QRect fromBottomLeft(int x, int y, int width, int height)
{
    return QRect(x, panelHeight - y - height, width, height);
}

// Sizes are in device-independent points, as everywhere else in the panel. Qt's point sizes
// follow the screen's logical DPI (72 on macOS, usually 96 elsewhere), so convert.
QFont systemFont(const QWidget *widget, double points, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points * 72.0 / widget->logicalDpiY());
    font.setWeight(weight);
    return font;
}

} // namespace

Qt::WindowFlags progressPanelWindowFlags()
{
    return Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

QWidget *applicationMainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->windowType() == Qt::Window)
            return widget;
    return nullptr;
}

UpdateProgressWindowController::UpdateProgressWindowController(QWidget *mainWindow)
    : m_panel(std::make_unique<QWidget>(nullptr, progressPanelWindowFlags()))
{
    m_statusLabel = new QLabel(UpdateTexts::panelInitialStatus(), m_panel.get());
    m_progressBar = new QProgressBar(m_panel.get());
    m_detailLabel = new QLabel(QString(), m_panel.get());

    // Never keeps the application alive and never counts as its main window.
    m_panel->setAttribute(Qt::WA_QuitOnClose, false);
    m_panel->setAttribute(Qt::WA_DeleteOnClose, false);
    m_panel->setWindowTitle(UpdateTexts::panelTitle());
    m_panel->setFixedSize(panelWidth, panelHeight);

    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setGeometry(fromBottomLeft(20, 84, 360, 20));
    m_statusLabel->setFont(systemFont(m_panel.get(), 13.0, QFont::DemiBold));
    m_statusLabel->setTextFormat(Qt::PlainText);

    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setGeometry(fromBottomLeft(20, 54, 360, 18));
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(false);

    m_detailLabel->setObjectName(QStringLiteral("detailLabel"));
    m_detailLabel->setGeometry(fromBottomLeft(20, 24, 360, 18));
    m_detailLabel->setFont(systemFont(m_panel.get(), 11.5, QFont::Normal));
    m_detailLabel->setTextFormat(Qt::PlainText);
    QPalette secondary = m_detailLabel->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_detailLabel->setPalette(secondary);

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_panel->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, m_panel->size(),
                                                 screen->availableGeometry()));

    // Above the main window through the window system's own relation, not as its child widget:
    // the panel stays up, and alive, when the main window is closed under it.
    if (mainWindow && mainWindow->window()->windowHandle()) {
        m_panel->winId();
        m_panel->windowHandle()->setTransientParent(mainWindow->window()->windowHandle());
    }
    m_panel->installEventFilter(this);

    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &UpdateProgressWindowController::applyPending);
}

UpdateProgressWindowController::~UpdateProgressWindowController()
{
    m_panel->removeEventFilter(this);
}

void UpdateProgressWindowController::showWindow()
{
    m_panel->show();
    m_panel->raise();
}

bool UpdateProgressWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel.get()) {
        // Holds off only the quit that follows the last window: an explicit quit still ends at once.
        if (event->type() == QEvent::Show && !m_keepRunning)
            m_keepRunning = std::make_unique<QEventLoopLocker>();
        else if (event->type() == QEvent::Hide)
            m_keepRunning.reset();
    }
    return QObject::eventFilter(watched, event);
}

void UpdateProgressWindowController::close()
{
    m_panel->close();
}

void UpdateProgressWindowController::update(const QString &status, std::optional<double> progress,
                                            const QString &detail)
{
    {
        const QMutexLocker lock(&m_pendingMutex);
        m_pending = Values{status, progress, detail};
        if (m_applyPosted)
            return; // the change already on its way picks these values up
        m_applyPosted = true;
    }
    QMetaObject::invokeMethod(this, &UpdateProgressWindowController::applyPending, Qt::QueuedConnection);
}

void UpdateProgressWindowController::flush()
{
    m_frameTimer.stop();
    m_sinceLastApply.invalidate();
    applyPending();
    if (m_panel->isVisible())
        m_panel->repaint();
}

void UpdateProgressWindowController::applyPending()
{
    if (m_sinceLastApply.isValid()) {
        const qint64 wait = frameNanoseconds - m_sinceLastApply.nsecsElapsed();
        if (wait > 0) {
            if (!m_frameTimer.isActive())
                m_frameTimer.start(int((wait + 999'999) / 1'000'000));
            return;
        }
    }
    Values values;
    {
        const QMutexLocker lock(&m_pendingMutex);
        if (!m_pending)
            return;
        values = std::move(*m_pending);
        m_pending.reset();
        m_applyPosted = false;
    }
    m_sinceLastApply.start();
    apply(values);
}

void UpdateProgressWindowController::apply(const Values &values)
{
    m_statusLabel->setText(values.status);
    m_detailLabel->setText(values.detail);
    if (!values.progress) {
        m_progressBar->setRange(0, 0); // indeterminate, animated by the style
    } else {
        m_progressBar->setRange(0, 100);
        const double value = std::isnan(*values.progress) ? 0.0 : std::clamp(*values.progress, 0.0, 100.0);
        m_progressBar->setValue(int(std::lround(value)));
    }
    ++m_displayedUpdates;
    emit displayChanged();
}
