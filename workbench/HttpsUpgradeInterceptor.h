#pragma once

#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

#include <functional>

// Turns every plain-http request for the product's hosts into https before it leaves, as HSTS
// would, by redirecting it within its own chain: a server that sends it back to http makes a
// loop that the engine's limit on redirects ends with the engine's own error page. Installed on
// the workbench profile, as a child of the window.
class HttpsUpgradeInterceptor final : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    // The address a request is sent to instead, or an empty URL to let it go on as it is.
    using Rule = std::function<QUrl(const QUrl &)>;

    explicit HttpsUpgradeInterceptor(QObject *parent = nullptr);
    // Another rule, for a test that has no https server for the product's hosts.
    HttpsUpgradeInterceptor(Rule rule, QObject *parent);

    // Where a request for url is sent instead; empty when it goes on as it is.
    QUrl upgraded(const QUrl &url) const { return m_rule(url); }
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;

private:
    Rule m_rule;
};
