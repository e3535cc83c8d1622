#include "workbench/LoadSilenceLimit.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <functional>

namespace {

// Sees every request of the page and changes none.
class RequestWatch final : public QWebEngineUrlRequestInterceptor
{
public:
    explicit RequestWatch(std::function<void()> seen) : m_seen(std::move(seen)) {}
    void interceptRequest(QWebEngineUrlRequestInfo &) override { m_seen(); }

private:
    std::function<void()> m_seen;
};

} // namespace

LoadSilenceLimit::LoadSilenceLimit(QWebEnginePage *page, int limitMs, QObject *parent)
    : QObject(parent), m_page(page)
{
    m_silence.setSingleShot(true);
    m_silence.setInterval(limitMs);
    connect(&m_silence, &QTimer::timeout, page, [page] { page->triggerAction(QWebEnginePage::Stop); });
    connect(page, &QWebEnginePage::loadProgress, this, &LoadSilenceLimit::progressed);
    connect(page, &QWebEnginePage::contentsSizeChanged, this, &LoadSilenceLimit::progressed);
    connect(page, &QWebEnginePage::loadFinished, &m_silence, &QTimer::stop);
    QPointer<LoadSilenceLimit> self(this);
    m_requests = std::make_unique<RequestWatch>([self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &LoadSilenceLimit::progressed);
    });
    page->setUrlRequestInterceptor(m_requests.get());
}

LoadSilenceLimit::~LoadSilenceLimit()
{
    // The page may outlive this watch; it must not call an interceptor that is gone.
    if (m_page)
        m_page->setUrlRequestInterceptor(nullptr);
}

void LoadSilenceLimit::arm()
{
    m_silence.start();
}

void LoadSilenceLimit::disarm()
{
    m_silence.stop();
}

void LoadSilenceLimit::progressed()
{
    if (m_silence.isActive())
        m_silence.start();
}
