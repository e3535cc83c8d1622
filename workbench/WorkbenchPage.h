#pragma once

#include "workbench/MainFrameActivation.h"
#include "workbench/PageDialogLimit.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QWebEnginePage>
#include <functional>

class AlertPresenter;
class QAction;
class QDialog;
class QWebEngineNewWindowRequest;
class UrlOpener;
class UserActivation;

// The one page of the workbench view: applies the navigation policy, never opens a window,
// lets the desktop and pop-ups be reached only by the main frame's own document right after a
// user input there, shows the page's own dialogs under the name of the frame that asked, a few
// at a time, and denies every feature permission.
class WorkbenchPage : public QWebEnginePage
{
    Q_OBJECT
public:
    // How long quitting waits for the page to keep its draft.
    static constexpr int draftSaveWaitMs = 1000;

    WorkbenchPage(QWebEngineProfile *profile, UrlOpener *urlOpener, AlertPresenter *alerts,
                  UserActivation *activation, QObject *parent = nullptr);

    // The text that names a frame's origin in its dialogs.
    static QString originText(const QUrl &securityOrigin);

    // A person loads the view again (a View command): the page may show dialogs again.
    void resetDialogLimit();
    // The next document to start loading is the local engine page (loaded as text).
    void expectLocalPage() { m_localPageNext = true; }

    // An application modal dialog takes the main window's shortcuts away: while one of the
    // page's dialogs is up, the action's shortcut still triggers it.
    void keepShortcutDuringDialogs(QAction *action);

    // The application is quitting: the page's dialog that is up is rejected and every later one
    // is answered unseen; the page is asked to keep its draft (the 'quelmari:quit' event), and
    // done runs once it has, or after draftSaveWaitMs at most.
    void closeForQuit(std::function<void()> done);

    // The page is about to be replaced (a reload or the home command): it is asked to keep what
    // is being edited (the 'quelmari:commit' event); done runs once it has, or after
    // draftSaveWaitMs at most.
    void commitEdits(std::function<void()> done);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &msg) override;
    bool javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                          QString *result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void askPageToKeepItsWork(const QString &event, std::function<void()> done);
    class DialogScope;

    void handleNewWindow(QWebEngineNewWindowRequest &request);
    // Runs then once the main frame's document has shown that it asked for url itself.
    void whenOwnRequest(MainFrameActivation::Request request, const QUrl &url, std::function<void()> then);
    bool mayShowDialog();
    bool isSameOriginAsPage(const QUrl &securityOrigin) const;

    UrlOpener *m_urlOpener;
    AlertPresenter *m_alerts;
    UserActivation *m_activation;
    MainFrameActivation *m_frameActivation;
    PageDialogLimit m_dialogLimit;
    QElapsedTimer m_clock;
    int m_dialogDepth = 0;
    bool m_closing = false;
    bool m_localPageNext = false;
    bool m_onLocalPage = false;
    QList<QPointer<QDialog>> m_openDialogs;
    QList<QPointer<QAction>> m_keptShortcuts;
};
