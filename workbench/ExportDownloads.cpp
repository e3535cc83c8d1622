#include "workbench/ExportDownloads.h"

#include "core/AppConfig.h"
#include "core/Services.h"
#include "platform/FileAccess.h"
#include "platform/SavePanel.h"
#include "web/NavigationPolicy.h"
#include "workbench/ExportFile.h"
#include "workbench/ExportFolder.h"
#include "workbench/UserActivation.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWidget>

#include <array>

namespace {

// When the folder of a given-up export is looked at again; the engine is done with it long
// before the last time, even on a busy machine.
constexpr std::array leftoverSweepsMs{1000, 5000, 30000};

bool isWeb(const QUrl &url)
{
    return url.scheme() == u"https" || url.scheme() == u"http";
}

// Where the file came from, for the system's mark: the address it was fetched from, or for a
// file the page made itself (a blob or data URL) the page's own address.
QUrl sourceOf(const QWebEngineDownloadRequest *download)
{
    if (isWeb(download->url()))
        return download->url();
    if (const QWebEnginePage *page = download->page(); page && isWeb(page->url()))
        return page->url();
    return {};
}

} // namespace

ExportDownloads::ExportDownloads(QWidget *window, SavePanel *panel, const Services &services, UserActivation *activation,
                                 QObject *parent)
    : QObject(parent), m_window(window), m_panel(panel),
      m_marker([](const QString &path, const QUrl &sourceUrl) {
          FileAccess::markDownloaded(path, sourceUrl, AppConfig::appName());
      })
{
    if (services.settings || services.defaults)
        m_choices = services.choices();
    if (services.settings && m_choices)
        ExportFolder::adoptFromSettingsFile(*services.settings, *m_choices);
    connect(activation, &UserActivation::inputReceived, this, [this] { m_panelsSinceInput = 0; });
}

ExportDownloads::~ExportDownloads()
{
    // The window's profile has gone first and cancelled what was still running.
    for (const auto &item : std::as_const(m_exports))
        ExportFile::removeFolder(item->folder);
    removeLeftovers();
}

QString ExportDownloads::privateFolder()
{
    return AppConfig::cacheRoot() + QStringLiteral("/exports");
}

void ExportDownloads::take(QWebEngineDownloadRequest *download)
{
    if (!m_panel || m_panelsSinceInput >= panelsWithoutInput) {
        download->cancel();
        return;
    }
    const QString folder = ExportFile::makePrivateFolder(privateFolder());
    if (folder.isEmpty()) {
        download->cancel();
        return;
    }
    ++m_panelsSinceInput;
    auto item = std::make_shared<Export>();
    item->download = download;
    item->folder = folder;
    item->proposedName = NavigationPolicy::proposedDownloadName(download->suggestedFileName(), download->url());
    item->sourceUrl = sourceOf(download);
    m_exports.append(item);
    const auto changed = [this, download] {
        for (const auto &item : std::as_const(m_exports)) {
            if (item->download == download) {
                const std::shared_ptr<Export> keep = item; // cancel() can call back here
                downloadChanged(keep.get());
                return;
            }
        }
    };
    connect(download, &QWebEngineDownloadRequest::stateChanged, this, changed);
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, changed);
    // A neutral name in a folder nobody else writes: nothing opens or runs it there.
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(QStringLiteral("export"));
    download->accept();
    // The panel after the engine's request has returned, and never two at once.
    if (!m_askQueued) {
        m_askQueued = true;
        QTimer::singleShot(0, this, &ExportDownloads::askNext);
    }
}

void ExportDownloads::askNext()
{
    m_askQueued = false;
    if (m_panelOpen)
        return;
    std::shared_ptr<Export> item;
    for (const auto &candidate : std::as_const(m_exports)) {
        if (!candidate->asked) {
            item = candidate;
            break;
        }
    }
    if (!item)
        return;
    item->asked = true;
    m_panelOpen = true;
    const QString folder = m_choices ? ExportFolder::initial(*m_choices) : QString();
    const QPointer<ExportDownloads> alive(this);
    const auto path = m_panel->chooseSavePath(m_window, QStringLiteral("保存导出文件"), item->proposedName, folder);
    if (!alive)
        return;
    m_panelOpen = false;
    item->answered = true;
    item->target = path;
    if (path && m_choices)
        ExportFolder::remember(*m_choices, *path);
    if (m_exports.contains(item)) {
        const auto state = item->download ? item->download->state() : QWebEngineDownloadRequest::DownloadCancelled;
        if (state == QWebEngineDownloadRequest::DownloadRequested || state == QWebEngineDownloadRequest::DownloadInProgress) {
            // Confirmed: the file is moved once it is complete. Cancelled: so is the download.
            if (!path)
                item->download->cancel();
        } else {
            settle(item.get());
        }
    }
    m_askQueued = true;
    QTimer::singleShot(0, this, &ExportDownloads::askNext);
}

void ExportDownloads::downloadChanged(Export *item)
{
    QWebEngineDownloadRequest *download = item->download;
    const auto state = download ? download->state() : QWebEngineDownloadRequest::DownloadCancelled;
    if (state == QWebEngineDownloadRequest::DownloadRequested || state == QWebEngineDownloadRequest::DownloadInProgress)
        return;
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        if (item->answered)
            settle(item);
        return; // otherwise it waits for the answer
    }
    // Cancelled or broken off. The engine keeps a broken download to resume it; nobody will.
    if (download && !download->isFinished())
        download->cancel();
    // Failed before the user was asked: nothing to ask about. While the panel is open: the
    // answer saves nothing.
    if (!item->asked || item->answered)
        forget(item, QString());
    else
        ExportFile::removeFolder(item->folder);
}

void ExportDownloads::settle(Export *item)
{
    QString saved;
    QWebEngineDownloadRequest *download = item->download;
    if (download && !download->isFinished())
        download->cancel();
    if (item->target && download && download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
        const QString file = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        if (QFileInfo(file).absolutePath() == QDir(item->folder).absolutePath()
            && ExportFile::moveIntoPlace(file, *item->target)) {
            saved = *item->target;
            if (m_marker)
                m_marker(saved, item->sourceUrl);
        }
    }
    forget(item, saved);
}

void ExportDownloads::forget(Export *item, const QString &savedPath)
{
    for (qsizetype i = 0; i < m_exports.size(); ++i) {
        if (m_exports[i].get() != item)
            continue;
        const std::shared_ptr<Export> keep = m_exports.takeAt(i);
        ExportFile::removeFolder(keep->folder);
        // The engine removes the file of a cancelled download on a thread of its own, and may
        // have been making its folder meanwhile: looked at again once it is done.
        if (savedPath.isEmpty()) {
            m_leftovers.append({keep->folder, QDeadlineTimer(leftoverSweepsMs.back())});
            for (const int ms : leftoverSweepsMs)
                QTimer::singleShot(ms, this, &ExportDownloads::removeLeftovers);
        }
        emit settled(savedPath);
        return;
    }
}

void ExportDownloads::removeLeftovers()
{
    for (const Leftover &leftover : std::as_const(m_leftovers))
        ExportFile::removeFolder(leftover.folder);
    m_leftovers.removeIf([](const Leftover &leftover) {
        return leftover.lookedAfter.hasExpired() && !QFileInfo::exists(leftover.folder);
    });
}
