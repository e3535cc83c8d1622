#include "workbench/UserActivation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

UserActivation::UserActivation(QWidget *view, QObject *parent) : QObject(parent), m_view(view)
{
    QCoreApplication::instance()->installEventFilter(this);
}

UserActivation::~UserActivation()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool UserActivation::consume()
{
    const bool granted = m_available && m_since.isValid() && m_since.elapsed() <= windowMs;
    m_available = false;
    emit asked(granted);
    return granted;
}

bool UserActivation::eventFilter(QObject *watched, QEvent *event)
{
    bool input = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        input = true;
        break;
    case QEvent::KeyPress:
        input = !static_cast<QKeyEvent *>(event)->isAutoRepeat();
        break;
    default:
        break;
    }
    if (input && m_view && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_view || m_view->isAncestorOf(widget)) {
            m_available = true;
            m_since.start();
            emit inputReceived();
        }
    }
    return false;
}
