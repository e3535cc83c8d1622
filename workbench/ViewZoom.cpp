#include "workbench/ViewZoom.h"

#include <QApplication>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>

namespace {

// Until the page's listener is known to the engine (just after a document is shown), the engine
// zooms for a Ctrl+wheel at once, without the page seeing it: that zoom is undone right after.
class ZoomGuard : public QObject
{
public:
    ZoomGuard(QWebEnginePage *page, QWidget *view) : QObject(view), m_page(page), m_view(view)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::NativeGesture && type != QEvent::Wheel) || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (!m_view || (widget != m_view && !m_view->isAncestorOf(widget)))
            return false;
        if (type == QEvent::Wheel) {
            if (static_cast<QWheelEvent *>(event)->modifiers() & Qt::ControlModifier)
                QMetaObject::invokeMethod(this, &ZoomGuard::resetZoom, Qt::QueuedConnection);
            return false;
        }
        // The engine scales the viewport for a pinch by itself, without asking the page. Browsers
        // hand a pinch to pages as wheel events with Ctrl held; so does this, and the pinch ends here.
        const auto *gesture = static_cast<QNativeGestureEvent *>(event);
        switch (gesture->gestureType()) {
        case Qt::ZoomNativeGesture:
            sendWheel(widget, gesture);
            return true;
        case Qt::SmartZoomNativeGesture:
            return true;
        case Qt::BeginNativeGesture:
        case Qt::EndNativeGesture:
            m_remainder = 0;
            return false;
        default:
            return false;
        }
    }

private:
    void sendWheel(QWidget *widget, const QNativeGestureEvent *gesture)
    {
        // value is the change of scale (0.1 for 10 % larger); a hundred pixels per unit of its
        // logarithm, as browsers count a pinch. Zooming in is a wheel turned away from the user.
        m_remainder += 100.0 * std::log1p(gesture->value());
        const int pixels = int(m_remainder);
        if (pixels == 0)
            return;
        m_remainder -= pixels;
        QWheelEvent wheel(gesture->position(), gesture->globalPosition(), QPoint(0, pixels), QPoint(0, pixels * 120 / 100),
                          Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
    }

    void resetZoom()
    {
        if (m_page && m_page->zoomFactor() != 1.0)
            m_page->setZoomFactor(1.0);
    }

    QPointer<QWebEnginePage> m_page;
    QPointer<QWidget> m_view;
    double m_remainder = 0;
};

} // namespace

namespace ViewZoom {

void holdAtOneHundredPercent(QWebEnginePage *page, QWidget *view)
{
    // A wheel with Ctrl whose default is prevented is the page's alone: the engine does not
    // zoom for it. Listened for first, in the application's own world, so a page cannot take it
    // away; the page's own listeners still get the wheel.
    QWebEngineScript script;
    script.setName(QStringLiteral("hold-zoom"));
    script.setSourceCode(QStringLiteral(
        "window.addEventListener('wheel', function (e) { if (e.ctrlKey) e.preventDefault(); },"
        "  {capture: true, passive: false});"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(true);
    page->scripts().insert(script);

    new ZoomGuard(page, view);

    // The engine keeps a zoom per host; whatever reached it is undone with the next document.
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [page] {
        if (page->zoomFactor() != 1.0)
            page->setZoomFactor(1.0);
    });
}

} // namespace ViewZoom
