#include "workbench/HttpsUpgradeInterceptor.h"

#include "web/NavigationPolicy.h"

#include <QWebEngineUrlRequestInfo>

void HttpsUpgradeInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    if (const QUrl upgraded = NavigationPolicy::httpsUpgrade(info.requestUrl()); !upgraded.isEmpty())
        info.redirect(upgraded);
}
