#include "workbench/HttpsUpgradeInterceptor.h"

#include "web/NavigationPolicy.h"

#include <QWebEngineUrlRequestInfo>

#include <utility>

HttpsUpgradeInterceptor::HttpsUpgradeInterceptor(QObject *parent)
    : HttpsUpgradeInterceptor(NavigationPolicy::httpsUpgrade, parent)
{
}

HttpsUpgradeInterceptor::HttpsUpgradeInterceptor(Rule rule, QObject *parent)
    : QWebEngineUrlRequestInterceptor(parent), m_rule(std::move(rule))
{
}

void HttpsUpgradeInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (const QUrl to = upgraded(info.requestUrl()); !to.isEmpty())
        info.redirect(to);
}
