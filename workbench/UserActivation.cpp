#include "workbench/UserActivation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QWidget>

UserActivation::UserActivation(QWidget *view, QObject *parent)
    : QObject(parent), m_view(view), m_clock([] { return QDeadlineTimer::current().deadline(); })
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
    const bool granted = m_available && m_clock() - m_inputAt <= windowMs;
    m_available = false;
    emit asked(granted);
    return granted;
}

void UserActivation::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_available = false; // an input timed by the other clock
}

void UserActivation::drop()
{
    m_available = false;
}

bool UserActivation::keyCounts(int key)
{
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Mode_switch:
        return false;
    default:
        return true;
    }
}

bool UserActivation::eventFilter(QObject *watched, QEvent *event)
{
    bool input = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        input = true;
        break;
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        input = !key->isAutoRepeat() && keyCounts(key->key());
        break;
    }
    default:
        break;
    }
    if (input && m_view && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget == m_view || m_view->isAncestorOf(widget)) {
            m_available = true;
            m_inputAt = m_clock();
            emit inputReceived();
        }
    }
    return false;
}
