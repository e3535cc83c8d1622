#include "workbench/WorkbenchWindow.h"

#include "core/AppConfig.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QTimer>

WorkbenchWindow::WorkbenchWindow(const Services &services, QWidget *parent)
    : QMainWindow(parent), m_services(services)
{
    setWindowTitle(QStringLiteral("Quelmari Design v") + AppConfig::currentVersion());
    resize(1360, 860);
    setMinimumSize(960, 640);
    // The window's own background; the menu bar keeps the application's palette.
    auto *content = new QWidget(this);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.06f, 0.06f, 0.07f, 1.0f));
    content->setPalette(palette);
    content->setAutoFillBackground(true);
    setCentralWidget(content);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

WorkbenchWindow::~WorkbenchWindow() = default;

void WorkbenchWindow::loadLocalHybridWorkbench()
{
}

void WorkbenchWindow::reloadFromCloud()
{
}

void WorkbenchWindow::clearHttpCache(std::function<void()> done)
{
    QTimer::singleShot(0, this, std::move(done));
}

void WorkbenchWindow::triggerEdit(EditCommand)
{
}
