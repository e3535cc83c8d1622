#include "workbench/WorkbenchPage.h"

#include "core/Alert.h"
#include "platform/UrlOpener.h"
#include "web/NavigationPolicy.h"
#include "workbench/UserActivation.h"

#include <QInputDialog>
#include <QLabel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineView>

namespace {

QString dialogMessage(const QUrl &securityOrigin)
{
    return QStringLiteral("“%1”上的网页显示：").arg(WorkbenchPage::originText(securityOrigin));
}

} // namespace

WorkbenchPage::WorkbenchPage(QWebEngineProfile *profile, UrlOpener *urlOpener, AlertPresenter *alerts,
                             UserActivation *activation, QObject *parent)
    : QWebEnginePage(profile, parent), m_urlOpener(urlOpener), m_alerts(alerts), m_activation(activation)
{
    connect(this, &QWebEnginePage::newWindowRequested, this, &WorkbenchPage::handleNewWindow);
    connect(this, &QWebEnginePage::loadStarted, this, [this] { m_dialogsThisLoad = 0; });
    // Location, notifications, camera, microphone, screen capture, mouse lock: the workbench
    // needs none of them, and a request left unanswered stays pending for ever.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, Feature feature) { setFeaturePermission(origin, feature, PermissionDeniedByUser); });
    connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
            [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
            [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
}

QString WorkbenchPage::originText(const QUrl &securityOrigin)
{
    if (!securityOrigin.isValid() || securityOrigin.host().isEmpty())
        return QStringLiteral("未知来源");
    return securityOrigin.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

bool WorkbenchPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    // Links with a download attribute never come here: the engine hands them straight to the
    // profile's downloadRequested, which is where the first rule takes effect.
    switch (NavigationPolicy::decideNavigation(url)) {
    case NavigationPolicy::Action::Allow:
        return true;
    case NavigationPolicy::Action::Download:
        download(url);
        return false;
    case NavigationPolicy::Action::OpenExternally:
        openExternally(url);
        return false;
    case NavigationPolicy::Action::UpgradeToHttps:
        // The profile's interceptor turns the request into https before it leaves, in the same
        // chain of redirects. A frame keeps its page rather than showing the product's site.
        return isMainFrame;
    case NavigationPolicy::Action::Cancel:
        return false;
    }
    return false;
}

QWebEnginePage *WorkbenchPage::createWindow(WebWindowType)
{
    // No second page: the engine then asks newWindowRequested, and an unanswered request
    // creates nothing.
    return nullptr;
}

void WorkbenchPage::handleNewWindow(QWebEngineNewWindowRequest &request)
{
    const QUrl url = request.requestedUrl();
    switch (NavigationPolicy::decideNewWindow(url)) {
    case NavigationPolicy::NewWindowAction::LoadInView:
        // Passes through acceptNavigationRequest like any other load.
        if (m_activation->consume())
            load(url);
        break;
    case NavigationPolicy::NewWindowAction::OpenExternally:
        openExternally(url);
        break;
    case NavigationPolicy::NewWindowAction::Ignore:
        break;
    }
}

void WorkbenchPage::openExternally(const QUrl &url)
{
    if (UrlOpener::isOpenable(url) && m_activation->consume())
        m_urlOpener->open(url);
}

bool WorkbenchPage::mayShowDialog()
{
    return ++m_dialogsThisLoad <= maxDialogsPerLoad;
}

bool WorkbenchPage::isSameOriginAsPage(const QUrl &securityOrigin) const
{
    const QUrl page = url();
    return securityOrigin.isValid() && !securityOrigin.host().isEmpty()
        && securityOrigin.scheme().compare(page.scheme(), Qt::CaseInsensitive) == 0
        && securityOrigin.host().compare(page.host(), Qt::CaseInsensitive) == 0
        && securityOrigin.port(-1) == page.port(-1);
}

void WorkbenchPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    if (!mayShowDialog())
        return;
    AlertRequest request;
    request.messageText = dialogMessage(securityOrigin);
    request.informativeText = msg;
    request.buttons = {QStringLiteral("好的")};
    request.activateApplication = false;
    m_alerts->run(request);
}

bool WorkbenchPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    if (!mayShowDialog())
        return false;
    AlertRequest request;
    request.messageText = dialogMessage(securityOrigin);
    request.informativeText = msg;
    request.buttons = {QStringLiteral("好的"), QStringLiteral("取消")};
    request.activateApplication = false;
    return m_alerts->run(request).response == AlertFirstButtonReturn;
}

bool WorkbenchPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                                     QString *result)
{
    // A frame of another origin must not ask for text under the workbench's window: it is how
    // a foreign frame would ask for the user's password.
    if (!isSameOriginAsPage(securityOrigin) || !mayShowDialog())
        return false;
    QWidget *parent = QWebEngineView::forPage(this);
    QInputDialog dialog(parent ? parent->window() : nullptr);
    dialog.setWindowTitle(QStringLiteral("Quelmari Design"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(dialogMessage(securityOrigin) + u'\n' + msg);
    dialog.setTextValue(defaultValue);
    dialog.setOkButtonText(QStringLiteral("好的"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    // The page's text is shown as it is, never read as markup.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *result = dialog.textValue();
    return true;
}
