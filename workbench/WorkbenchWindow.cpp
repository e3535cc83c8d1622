#include "workbench/WorkbenchWindow.h"

#include "core/AppConfig.h"
#include "workbench/DocumentBackground.h"
#include "workbench/EngineStartup.h"
#include "workbench/ExportDownloads.h"
#include "workbench/HttpCacheClearing.h"
#include "workbench/HttpsUpgradeInterceptor.h"
#include "workbench/LoadSilenceLimit.h"
#include "workbench/UserActivation.h"
#include "workbench/ViewZoom.h"
#include "workbench/WindowFrameKeeper.h"
#include "workbench/WorkbenchLoad.h"
#include "workbench/WorkbenchPage.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <optional>
#include <utility>

namespace {

// The cloud workbench is given up after this long without progress, not after this long in all.
constexpr int cloudSilenceMs = 60'000;

QColor windowBackground()
{
    return QColor::fromRgbF(0.06f, 0.06f, 0.07f, 1.0f);
}

QWebEnginePage::WebAction webAction(WorkbenchWindow::EditCommand command)
{
    switch (command) {
    case WorkbenchWindow::EditCommand::Undo: return QWebEnginePage::Undo;
    case WorkbenchWindow::EditCommand::Redo: return QWebEnginePage::Redo;
    case WorkbenchWindow::EditCommand::Cut: return QWebEnginePage::Cut;
    case WorkbenchWindow::EditCommand::Copy: return QWebEnginePage::Copy;
    case WorkbenchWindow::EditCommand::Paste: return QWebEnginePage::Paste;
    case WorkbenchWindow::EditCommand::SelectAll: return QWebEnginePage::SelectAll;
    }
    return QWebEnginePage::NoWebAction;
}

const char *slotName(WorkbenchWindow::EditCommand command)
{
    switch (command) {
    case WorkbenchWindow::EditCommand::Undo: return "undo";
    case WorkbenchWindow::EditCommand::Redo: return "redo";
    case WorkbenchWindow::EditCommand::Cut: return "cut";
    case WorkbenchWindow::EditCommand::Copy: return "copy";
    case WorkbenchWindow::EditCommand::Paste: return "paste";
    case WorkbenchWindow::EditCommand::SelectAll: return "selectAll";
    }
    return "";
}

std::optional<WorkbenchWindow::EditCommand> editShortcut(const QKeyEvent *key)
{
    using Command = WorkbenchWindow::EditCommand;
    static const std::pair<QKeySequence::StandardKey, Command> shortcuts[] = {
        {QKeySequence::Undo, Command::Undo}, {QKeySequence::Redo, Command::Redo},
        {QKeySequence::Cut, Command::Cut},   {QKeySequence::Copy, Command::Copy},
        {QKeySequence::Paste, Command::Paste}, {QKeySequence::SelectAll, Command::SelectAll},
    };
    for (const auto &[standard, command] : shortcuts) {
        if (key->matches(standard))
            return command;
    }
    return std::nullopt;
}

} // namespace

WorkbenchWindow::WorkbenchWindow(const Services &services, const QString &resourcesDir, QWidget *parent)
    : QMainWindow(parent), m_services(services), m_resourcesDir(resourcesDir)
{
    setWindowTitle(QStringLiteral("Quelmari Design v") + AppConfig::currentVersion());
    resize(1360, 860);
    setMinimumSize(960, 640);

    // A named profile keeps cookies and storage on disk (under the standard data location)
    // across relaunches. Session cookies end with the process, as the website means them to.
    m_profile = new QWebEngineProfile(QStringLiteral("QuelmariDesign"), this);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    m_profile->setHttpUserAgent(WorkbenchLoad::userAgent(AppConfig::currentVersion()));
    m_profile->setHttpAcceptLanguage(EngineStartup::acceptLanguage());
    // Deleted after the profile, as a child of the window.
    m_profile->setUrlRequestInterceptor(new HttpsUpgradeInterceptor(this));
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    // The engine must never hand a URL to the desktop itself; only the policy opens URLs.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    // Nothing the view shows is read from the disk by a page, not even by one loaded from there.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this, &WorkbenchWindow::handleDownload);

    m_view = new QWebEngineView(this);
    m_activation = new UserActivation(m_view, this);
    m_exports = new ExportDownloads(this, m_services.savePanel, m_services, m_activation, this);
    m_page = new WorkbenchPage(m_profile, m_services.urlOpener, m_services.alerts, m_activation, this);
    // Dark only behind the local page and before the first paint.
    auto *background = new DocumentBackground(m_page, windowBackground());
    connect(this, &WorkbenchWindow::localPageLoading, background, &DocumentBackground::expectLocalPage);
    connect(this, &WorkbenchWindow::localPageLoading, m_page, &WorkbenchPage::expectLocalPage);
    ViewZoom::holdAtOneHundredPercent(m_page, m_view);
    if (const auto source = WorkbenchLoad::readUtf8File(WorkbenchLoad::engineScriptPath(m_resourcesDir))) {
        QWebEngineScript script;
        script.setName(QStringLiteral("fabric"));
        script.setSourceCode(*source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        m_page->scripts().insert(script);
    }
    // The engine's page for a failed load is Chinese but for the error code, which it shows among
    // the texts; the code goes under "详情" with the rest of the technical detail.
    QWebEngineScript errorPage;
    errorPage.setName(QStringLiteral("error-page"));
    errorPage.setSourceCode(QStringLiteral(
        "if (location.protocol === 'chrome-error:') {"
        "  var code = document.querySelector('#main-content .error-code');"
        "  var details = document.getElementById('details');"
        "  if (code && details) details.appendChild(code);"
        "}"));
    errorPage.setInjectionPoint(QWebEngineScript::DocumentReady);
    errorPage.setWorldId(QWebEngineScript::ApplicationWorld);
    errorPage.setRunsOnSubFrames(false);
    m_page->scripts().insert(errorPage);

    // The window's own background; the menu bar keeps the application's palette.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, windowBackground());
    m_view->setPalette(palette);
    m_view->setAutoFillBackground(true);
    m_view->setPage(m_page);
    m_view->installEventFilter(this);
    setCentralWidget(m_view);

    m_cloudSilence = new LoadSilenceLimit(m_page, cloudSilenceMs, this);

    // Where the person left it, or centred the first time; always whole on its screen.
    std::optional<UserDefaults> frameDefaults;
    if (m_services.defaults || m_services.settings)
        frameDefaults = m_services.choices();
    (new WindowFrameKeeper(this, std::move(frameDefaults), QSize(1360, 860)))->restore();
}

WorkbenchWindow::~WorkbenchWindow()
{
    // The engine wants the page gone before its profile.
    delete m_view;
    delete m_page;
    delete m_profile;
}

void WorkbenchWindow::loadLocalHybridWorkbench()
{
    // A person asked for the workbench again: its dialogs may be shown again.
    m_page->resetDialogLimit();
    const auto html = WorkbenchLoad::readUtf8File(WorkbenchLoad::enginePagePath(m_resourcesDir));
    if (!html || !WorkbenchLoad::fitsInlineLoad(*html)) {
        loadFromCloud(false);
        return;
    }
    m_cloudSilence->disarm();
    emit localPageLoading();
    m_page->setHtml(*html, AppConfig::workbenchURL());
}

void WorkbenchWindow::reloadFromCloud()
{
    m_page->resetDialogLimit();
    loadFromCloud(true);
}

void WorkbenchWindow::loadFromCloud(bool bypassCache)
{
    m_page->load(WorkbenchLoad::cloudRequest(AppConfig::workbenchURL(), bypassCache));
    m_cloudSilence->arm();
}

void WorkbenchWindow::clearHttpCache(std::function<void()> done)
{
    HttpCacheClearing::start(m_profile, this, std::move(done));
}

bool WorkbenchWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The page sees the editing keys first, as in a browser: its own undo, copy and paste
    // apply to what it draws, not only to text fields. The engine lets them pass to the menu
    // outside text fields, so they come back up to the view here.
    if (watched == m_view && event->type() == QEvent::ShortcutOverride
        && editShortcut(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void WorkbenchWindow::keyPressEvent(QKeyEvent *event)
{
    // An editing key the page left alone comes back here: the menu's command then applies,
    // as it would have without the page seeing the key first.
    if (const auto command = editShortcut(event)) {
        triggerEdit(*command);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void WorkbenchWindow::triggerEdit(EditCommand command)
{
    QWidget *focus = QApplication::focusWidget();
    const bool inView = focus && (focus == m_view || m_view->isAncestorOf(focus));
    // Line edits, text edits and the like all carry these slots.
    const QByteArray slot = QByteArray(slotName(command)) + "()";
    if (!inView && focus && focus->metaObject()->indexOfMethod(slot.constData()) >= 0) {
        QMetaObject::invokeMethod(focus, slotName(command));
        return;
    }
    if (!inView && focus && window() != focus->window())
        return;
    // The page's history is the window's: while another window is active (an alert, or on macOS
    // a save panel or sheet whose own field Qt does not see), Command-Z must not undo the drawing.
    if ((command == EditCommand::Undo || command == EditCommand::Redo) && !isActiveWindow())
        return;
    // The page's own content first, the key's way; nothing else of the window takes them.
    sendEditToPage(command);
}

void WorkbenchWindow::sendEditToPage(EditCommand command)
{
    const QWebEnginePage::WebAction action = webAction(command);
    if (command == EditCommand::Cut || command == EditCommand::Copy || command == EditCommand::Paste) {
        // The engine's own commands raise the document's clipboard events, which the page answers.
        m_page->triggerAction(action);
        return;
    }
    // Undo, redo and select all raise no event a page could answer outside text fields: the page
    // is asked first with an event of ours, and the engine's command runs when it does not take it.
    const QString script = QStringLiteral(
        "document.dispatchEvent(new CustomEvent('quelmari:edit', {detail: '%1', cancelable: true}))")
                               .arg(QLatin1String(slotName(command)));
    const QPointer<QWebEnginePage> page(m_page);
    m_page->runJavaScript(script, QWebEngineScript::MainWorld, [page, action](const QVariant &notTaken) {
        if (page && notTaken != QVariant(false))
            page->triggerAction(action);
    });
}

void WorkbenchWindow::adoptMenuBar(QMenuBar *bar)
{
    // The colours of the page's own bar, so window and page read as one surface.
    QPalette palette = bar->palette();
    const QColor barColour(0x16, 0x17, 0x1c), field(0x1d, 0x1e, 0x24), line(0x26, 0x27, 0x2e);
    const QColor text(0xe6, 0xe7, 0xeb), muted(0x4a, 0x4c, 0x55), highlight(0x26, 0x30, 0x4f);
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, barColour);
        palette.setColor(group, QPalette::Base, field);
        palette.setColor(group, QPalette::Button, field);
        palette.setColor(group, QPalette::Mid, line);
        palette.setColor(group, QPalette::Dark, line);
        palette.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
        palette.setColor(group, QPalette::WindowText, disabled ? muted : text);
        palette.setColor(group, QPalette::Text, disabled ? muted : text);
        palette.setColor(group, QPalette::ButtonText, disabled ? muted : text);
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, QColor(0xff, 0xff, 0xff));
    }
    bar->setPalette(palette);
    // Menus are windows of their own and inherit no palette.
    for (QMenu *menu : bar->findChildren<QMenu *>())
        menu->setPalette(palette);
    setMenuBar(bar);
}

void WorkbenchWindow::handleDownload(QWebEngineDownloadRequest *download)
{
    // Taken at once, asked about afterwards: the panel itself asks the person, however long
    // after the click the export arrives.
    m_exports->take(download);
}
