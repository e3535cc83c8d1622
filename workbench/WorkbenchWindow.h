#pragma once

#include "core/Services.h"
#include "platform/Bundle.h"

#include <QMainWindow>
#include <functional>

class QMenuBar;
class QWebEngineDownloadRequest;
class QWebEngineProfile;
class QWebEngineView;
class ExportDownloads;
class LoadSilenceLimit;
class UserActivation;
class WorkbenchPage;

// The one main window: a web view that fills it, showing the local engine page with the cloud
// workbench as its address, or the cloud workbench itself. Closing it ends the application.
class WorkbenchWindow : public QMainWindow
{
    Q_OBJECT
public:
    enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

    // resourcesDir holds "web/index.html" and "web/fabric.min.js"; the user script is read here.
    explicit WorkbenchWindow(const Services &services, const QString &resourcesDir = Bundle::resourcesPath(),
                             QWidget *parent = nullptr);
    ~WorkbenchWindow() override;

    // The engine page, read afresh, or the cloud workbench when it is missing or not UTF-8.
    void loadLocalHybridWorkbench();
    void reloadFromCloud();
    // Empties the web profile's HTTP cache; done runs on the main thread once it has been cleared.
    void clearHttpCache(std::function<void()> done);
    // Sends an Edit menu command to the focused content; undo and redo only while this window is
    // the active one.
    void triggerEdit(EditCommand command);
    // Where the menu bar lives in the window (not on macOS): it takes the page's dark colours.
    void adoptMenuBar(QMenuBar *bar);

    QWebEngineView *webView() const { return m_view; }
    QWebEngineProfile *profile() const { return m_profile; }
    // The latest user input in the view, which the desktop and pop-ups need.
    UserActivation *userActivation() const { return m_activation; }
    // The page's exports on their way to the save panel and the chosen file.
    ExportDownloads *exports() const { return m_exports; }

signals:
    // Just before the local engine page is loaded into the view.
    void localPageLoading();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void loadFromCloud(bool bypassCache);
    void handleDownload(QWebEngineDownloadRequest *download);
    void sendEditToPage(EditCommand command);

    Services m_services;
    QString m_resourcesDir;
    QWebEngineProfile *m_profile = nullptr;
    WorkbenchPage *m_page = nullptr;
    QWebEngineView *m_view = nullptr;
    UserActivation *m_activation = nullptr;
    ExportDownloads *m_exports = nullptr;
    LoadSilenceLimit *m_cloudSilence = nullptr;
};
