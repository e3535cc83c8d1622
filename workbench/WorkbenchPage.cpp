#include "workbench/WorkbenchPage.h"

#include "core/Alert.h"
#include "platform/UrlOpener.h"
#include "web/NavigationPolicy.h"
#include "workbench/MainFrameActivation.h"
#include "workbench/UserActivation.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineView>

#include <memory>
#include <utility>

namespace {

QString dialogMessage(const QUrl &securityOrigin)
{
    return QStringLiteral("“%1”上的网页显示：").arg(WorkbenchPage::originText(securityOrigin));
}

} // namespace

// While one of the page's dialogs is up, the application's events are watched: for the kept
// shortcuts, and for the dialog windows that quitting must end.
class WorkbenchPage::DialogScope
{
public:
    explicit DialogScope(WorkbenchPage *page) : m_page(page)
    {
        if (m_page->m_dialogDepth++ == 0)
            QCoreApplication::instance()->installEventFilter(m_page);
    }
    ~DialogScope()
    {
        if (--m_page->m_dialogDepth == 0) {
            QCoreApplication::instance()->removeEventFilter(m_page);
            m_page->m_openDialogs.clear();
        }
    }
    DialogScope(const DialogScope &) = delete;
    DialogScope &operator=(const DialogScope &) = delete;

private:
    WorkbenchPage *m_page;
};

WorkbenchPage::WorkbenchPage(QWebEngineProfile *profile, UrlOpener *urlOpener, AlertPresenter *alerts,
                             UserActivation *activation, QObject *parent)
    : QWebEnginePage(profile, parent),
      m_urlOpener(urlOpener),
      m_alerts(alerts),
      m_activation(activation),
      m_frameActivation(new MainFrameActivation(this))
{
    m_clock.start();
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            return;
        m_onLocalPage = std::exchange(m_localPageNext, false);
    });
    connect(this, &QWebEnginePage::newWindowRequested, this, &WorkbenchPage::handleNewWindow);
    // Not on a load: a page that reloads itself would get its dialogs back each time.
    connect(m_activation, &UserActivation::inputReceived, this, &WorkbenchPage::resetDialogLimit);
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

bool WorkbenchPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Links with a download attribute never come here: the engine hands them straight to the
    // profile's downloadRequested, which is where the first rule takes effect.
    NavigationPolicy::Action action = NavigationPolicy::decideNavigation(url);
    // The local board is not replaced by the website: the site's own pages open in the browser.
    if (isMainFrame && m_onLocalPage && action != NavigationPolicy::Action::Cancel
        && NavigationPolicy::isWebsiteOutsideWorkbench(url))
        action = NavigationPolicy::Action::OpenExternally;
    switch (action) {
    case NavigationPolicy::Action::Allow:
        return true;
    case NavigationPolicy::Action::Download:
        download(url);
        return false;
    case NavigationPolicy::Action::OpenExternally:
        // A frame's document never hands a URL on, not even when its own link is clicked: the
        // activation belongs to the main frame's document.
        if (isMainFrame && UrlOpener::isOpenable(url)) {
            const auto request = type == NavigationTypeRedirect ? MainFrameActivation::Request::Redirect
                                                                : MainFrameActivation::Request::Navigation;
            whenOwnRequest(request, url, [this, url] { m_urlOpener->open(url); });
        }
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
        // From the local board the site's own pages go to the browser, as its links do.
        if (m_onLocalPage && NavigationPolicy::isWebsiteOutsideWorkbench(url)) {
            whenOwnRequest(MainFrameActivation::Request::NewWindow, url, [this, url] { m_urlOpener->open(url); });
            break;
        }
        // Passes through acceptNavigationRequest like any other load.
        whenOwnRequest(MainFrameActivation::Request::NewWindow, url, [this, url] { load(url); });
        break;
    case NavigationPolicy::NewWindowAction::OpenExternally:
        if (UrlOpener::isOpenable(url))
            whenOwnRequest(MainFrameActivation::Request::NewWindow, url, [this, url] { m_urlOpener->open(url); });
        break;
    case NavigationPolicy::NewWindowAction::Ignore:
        break;
    }
}

void WorkbenchPage::whenOwnRequest(MainFrameActivation::Request request, const QUrl &url, std::function<void()> then)
{
    // The input in the view is spent here, whatever the document answers: one input, one try.
    if (!m_activation->consume())
        return;
    m_frameActivation->ask(request, url, [then = std::move(then)](bool asked) {
        if (asked)
            then();
    });
}

void WorkbenchPage::resetDialogLimit()
{
    m_dialogLimit.reset();
}

bool WorkbenchPage::mayShowDialog()
{
    return !m_closing && m_dialogLimit.allow(m_clock.elapsed());
}

void WorkbenchPage::keepShortcutDuringDialogs(QAction *action)
{
    if (action)
        m_keptShortcuts.append(action);
}

void WorkbenchPage::closeForQuit(std::function<void()> done)
{
    m_closing = true;
    for (const QPointer<QDialog> &dialog : std::as_const(m_openDialogs)) {
        if (dialog)
            dialog->reject();
    }
    askPageToKeepItsWork(QStringLiteral("quelmari:quit"), std::move(done));
}

void WorkbenchPage::commitEdits(std::function<void()> done)
{
    askPageToKeepItsWork(QStringLiteral("quelmari:commit"), std::move(done));
}

void WorkbenchPage::askPageToKeepItsWork(const QString &event, std::function<void()> done)
{
    // Whichever comes first; the page may be busy (a loop of dialogs) and never answer.
    auto pending = std::make_shared<std::function<void()>>(std::move(done));
    const auto finish = [pending] {
        if (!*pending)
            return;
        const std::function<void()> run = std::exchange(*pending, nullptr);
        run();
    };
    QTimer::singleShot(draftSaveWaitMs, this, finish);
    runJavaScript(QStringLiteral("document.dispatchEvent(new CustomEvent('%1')); true").arg(event),
                  QWebEngineScript::MainWorld, [finish](const QVariant &) { finish(); });
}

bool WorkbenchPage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_dialogDepth > 0) {
        if (event->type() == QEvent::Show) {
            auto *dialog = qobject_cast<QDialog *>(watched);
            if (dialog && dialog->isWindow() && !m_openDialogs.contains(dialog))
                m_openDialogs.append(dialog);
        } else if (event->type() == QEvent::KeyPress) {
            const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
            for (const QPointer<QAction> &action : std::as_const(m_keptShortcuts)) {
                if (action && action->isEnabled() && action->shortcuts().contains(pressed)) {
                    action->trigger();
                    return true;
                }
            }
        }
    }
    return QWebEnginePage::eventFilter(watched, event);
}

void WorkbenchPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                             int lineNumber, const QString &sourceID)
{
    // A new document in the main frame: an input given to the one before is not its to use.
    if (m_frameActivation->isNewDocumentNotice(message)) {
        m_activation->drop();
        return;
    }
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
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
    const DialogScope scope(this);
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
    const DialogScope scope(this);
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
    const DialogScope scope(this);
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
    m_openDialogs.append(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *result = dialog.textValue();
    return true;
}
