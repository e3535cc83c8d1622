#pragma once

#include <QWebEngineUrlRequestInterceptor>

// Turns every plain-http request for the product's hosts into https before it leaves, as HSTS
// would, by redirecting it within its own chain: a server that sends it back to http makes a
// loop that the engine's limit on redirects ends with the engine's own error page. Installed on
// the workbench profile, where it runs before a page's own interceptor.
class HttpsUpgradeInterceptor final : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
