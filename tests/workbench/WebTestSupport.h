#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineUrlRequestInterceptor>

#include "workbench/HttpsUpgradeInterceptor.h"

class QWebEnginePage;
class QWidget;

namespace WebTestSupport {

// Runs script in the page's main world; the result, or an invalid QVariant after timeoutMs.
QVariant runJs(QWebEnginePage *page, const QString &script, int timeoutMs = 10000);
// Waits until the script's value is true.
bool waitForJs(QWebEnginePage *page, const QString &condition, int timeoutMs = 15000);

// Makes the window active. Without a window manager (plain Xvfb) the first request can be
// lost while the window is being mapped, so it is repeated until it takes.
bool activate(QWidget *window, int timeoutMs = 10000);

// Clicks a link built in the page (with an optional download attribute and target).
QString clickLinkScript(const QUrl &url, const QString &download = QString(), const QString &target = QString(),
                        bool withDownload = false);

} // namespace WebTestSupport

// Records every request of a profile and lets none leave the machine: anything that is not
// 127.0.0.1 is blocked before it is resolved. A profile has one interceptor: this one takes the
// place of the application's and asks it first, so that it records the requests as the
// application's upgrade to https left them (a redirected request comes back under its new URL).
class LoopbackOnlyInterceptor final : public QWebEngineUrlRequestInterceptor
{
public:
    QList<QUrl> requested;
    // The window's own; gone with its window.
    QPointer<HttpsUpgradeInterceptor> application;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
