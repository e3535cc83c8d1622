#pragma once

#include <QWebEnginePage>

class AlertPresenter;
class QWebEngineNewWindowRequest;
class UrlOpener;
class UserActivation;

// The one page of the workbench view: applies the navigation policy, never opens a window,
// lets the desktop and pop-ups be reached only right after a user input, shows the page's own
// dialogs under the name of the frame that asked and denies every feature permission.
class WorkbenchPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // Dialogs shown per page load; later ones are answered at once, as if dismissed.
    static constexpr int maxDialogsPerLoad = 3;

    WorkbenchPage(QWebEngineProfile *profile, UrlOpener *urlOpener, AlertPresenter *alerts,
                  UserActivation *activation, QObject *parent = nullptr);

    // The text that names a frame's origin in its dialogs.
    static QString originText(const QUrl &securityOrigin);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;

private:
    void handleNewWindow(QWebEngineNewWindowRequest &request);
    void openExternally(const QUrl &url);
    bool mayShowDialog();
    bool isSameOriginAsPage(const QUrl &securityOrigin) const;

    UrlOpener *m_urlOpener;
    AlertPresenter *m_alerts;
    UserActivation *m_activation;
    int m_dialogsThisLoad = 0;
};
