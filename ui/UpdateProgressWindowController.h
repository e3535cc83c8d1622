#pragma once

#include <QElapsedTimer>
#include <QEventLoopLocker>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QWidget;

// The small panel that shows one update while it downloads, verifies and hands over to the
// installer. Created, shown and closed on the main thread; update() may come from any thread.
// Closing only hides the panel: the controller and its elements stay valid.
// The panel's window kind: a tool window, titled and closable, nothing else. With the main
// window as its transient parent it stays above that window on X11 (WM_TRANSIENT_FOR, kept by
// every window manager) and keeps out of the task list; on macOS it is the floating utility
// panel, above the application's windows while the application is active, hidden while it is not.
Qt::WindowFlags progressPanelWindowFlags();

// The window a panel or alert stands above: the first visible ordinary top-level window.
QWidget *applicationMainWindow();

class UpdateProgressWindowController : public QObject
{
    Q_OBJECT
public:
    // mainWindow (may be null): the window the panel stays above. The panel never counts as a
    // window that keeps the application open; while it is up, though, closing the main window
    // does not end the application under the running update: it ends once the panel is gone.
    explicit UpdateProgressWindowController(QWidget *mainWindow = nullptr);
    ~UpdateProgressWindowController() override;

    void showWindow();
    void close();

    // Any thread. The change reaches the panel on the main thread, always later (also when called
    // there), in call order. Calls closer together than a display frame are folded into one; the
    // last call's values always win. progress absent: an animated indeterminate bar.
    void update(const QString &status, std::optional<double> progress, const QString &detail);
    // Main thread. Shows the last update() at once, past the frame limit, and paints it: for the
    // moment before the application ends, when a later frame would never come.
    void flush();

    QWidget *window() const { return m_panel.get(); }
    QLabel *statusLabel() const { return m_statusLabel; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QLabel *detailLabel() const { return m_detailLabel; }
    // How many times the panel has been changed by update(); main thread.
    quint64 displayedUpdates() const { return m_displayedUpdates; }

signals:
    // After each change of the panel by update(); main thread.
    void displayChanged();

private:
    struct Values
    {
        QString status;
        std::optional<double> progress;
        QString detail;
    };

    void applyPending();
    void apply(const Values &values);
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::unique_ptr<QWidget> m_panel;
    std::unique_ptr<QEventLoopLocker> m_keepRunning; // while the panel is up
    QLabel *m_statusLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_detailLabel = nullptr;

    QMutex m_pendingMutex;
    std::optional<Values> m_pending; // guarded by m_pendingMutex
    bool m_applyPosted = false;      // guarded by m_pendingMutex

    QElapsedTimer m_sinceLastApply; // main thread
    QTimer m_frameTimer;            // main thread
    quint64 m_displayedUpdates = 0;
};
