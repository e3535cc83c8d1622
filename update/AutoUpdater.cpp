#include "update/AutoUpdater.h"

#include "core/Alert.h"
#include "core/AppConfig.h"
#include "platform/PlatformPaths.h"
#include "update/FailedInstall.h"
#include "update/ManifestFetch.h"
#include "update/SignedUpdateCheck.h"
#include "ui/UpdateProgressWindowController.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>
#include <QtConcurrent>

namespace {

bool startDetached(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   QString *error)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    if (process.startDetached())
        return true;
    if (error)
        *error = process.errorString();
    return false;
}

// The progress window is a main-thread object that the worker may hold last.
std::shared_ptr<UpdateProgressWindowController> makeProgressController()
{
    return std::shared_ptr<UpdateProgressWindowController>(
        new UpdateProgressWindowController, [](UpdateProgressWindowController *controller) {
            if (QThread::currentThread() == controller->thread())
                delete controller;
            else
                controller->deleteLater();
        });
}

} // namespace

AutoUpdater::AutoUpdater(AlertPresenter &alerts, UserDefaults defaults, QNetworkAccessManager *manifestNetwork,
                         QObject *parent)
    : AutoUpdater(alerts, defaults, manifestNetwork, AppConfig::releaseManifestURL(), parent)
{
}

AutoUpdater::AutoUpdater(AlertPresenter &alerts, UserDefaults defaults, QNetworkAccessManager *manifestNetwork,
                         const QUrl &manifestUrl, QObject *parent)
    : QObject(parent),
      m_alerts(alerts),
      m_defaults(defaults),
      m_manifestNetwork(manifestNetwork),
      m_manifestUrl(manifestUrl),
      m_updatePublicKey(AppConfig::updatePublicKey()),
      m_startScript(startDetached),
      m_terminate([] { QCoreApplication::quit(); })
{
}

AutoUpdater::~AutoUpdater()
{
    delete m_checkFetch; // aborts it silently
    if (m_download.cancelled)
        m_download.cancelled->store(true);
    if (m_downloader) {
        // Deleted on its own thread as that thread ends.
        m_downloader->deleteLater();
        m_workerThread.quit();
        m_workerThread.wait();
    }
}

void AutoUpdater::checkForUpdates(bool interactive, QWidget *)
{
    bool idle = false;
    if (!m_isChecking.compare_exchange_strong(idle, true))
        return; // dropped, not queued

    // With a publisher key the signature beside the manifest is fetched at the same time.
    m_checkFetch = new ManifestFetch(m_manifestNetwork, m_manifestUrl, !m_updatePublicKey.isEmpty(), this);
    connect(m_checkFetch, &ManifestFetch::finished, this,
            [this, interactive](const UpdateCheckResponse &manifest, const std::optional<UpdateCheckResponse> &signature) {
                onCheckReply(manifest, signature, interactive);
            });
}

void AutoUpdater::onCheckReply(const UpdateCheckResponse &response, const std::optional<UpdateCheckResponse> &signature,
                               bool interactive)
{
    m_checkFetch->deleteLater();
    m_checkFetch = nullptr;
    m_isChecking.store(false); // a new check may start while this one's outcome is still to come

    std::optional<QString> skipped;
    if (const QVariant stored = m_defaults.value(m_skippedVersionKey); stored.isValid())
        skipped = stored.toString();

    // Decoding and comparing happen off the main thread; only the outcome comes back.
    auto *watcher = new QFutureWatcher<UpdateCheckDecision>(this);
    connect(watcher, &QFutureWatcher<UpdateCheckDecision>::finished, this, [this, watcher, interactive] {
        watcher->deleteLater();
        presentCheckDecision(watcher->result(), interactive);
    });
    watcher->setFuture(QtConcurrent::run(decideSignedUpdateCheck, response, signature, m_updatePublicKey,
                                         AppConfig::currentVersion(), skipped, interactive));
}

void AutoUpdater::presentCheckDecision(const UpdateCheckDecision &decision, bool interactive)
{
    // An offer that could not be installed would only fail again: asked for, it is shown.
    if (!interactive && decision.manifest && !m_failedVersion.isEmpty() && decision.manifest->version == m_failedVersion) {
        emit checkFinished();
        return;
    }
    const std::optional<AlertRequest> alert = updateCheckAlert(decision, AppConfig::currentVersion());
    if (alert) {
        const AlertResponse answer = m_alerts.run(*alert);
        const bool offer = decision.outcome == UpdateCheckDecision::Outcome::Offer
            || decision.outcome == UpdateCheckDecision::Outcome::CompulsoryOffer;
        if (offer && decision.manifest && decision.manifest->macos) {
            if (answer.response == AlertFirstButtonReturn)
                startDownload(decision.manifest->version, *decision.manifest->macos);
            else if (answer.response == AlertThirdButtonReturn
                     && decision.outcome == UpdateCheckDecision::Outcome::Offer)
                m_defaults.setValue(m_skippedVersionKey, decision.manifest->version);
        }
    }
    emit checkFinished();
}

bool AutoUpdater::reportFailedInstall()
{
    const std::optional<FailedInstall> failure =
        FailedInstall::consume(AppConfig::installFailureFile(), AppConfig::pendingCleanupFile());
    if (!failure)
        return false;
    if (!failure->version.isEmpty())
        m_failedVersion = failure->version;
    const bool removed = failure->removePackage(AppConfig::updatesDir());
    m_alerts.run(failure->notice(AppConfig::currentVersion(), removed));
    return true;
}

void AutoUpdater::startDownload(const QString &version, const ReleaseArtifact &artifact)
{
    const QUrl url(artifact.url, QUrl::StrictMode);
    if (artifact.url.isEmpty() || !url.isValid()) {
        m_alerts.run(AlertRequest::notice(QStringLiteral("更新地址无效"), artifact.url));
        return;
    }
    cancelRunningDownload();

    m_progressController = makeProgressController();
    m_progressController->showWindow();
    m_progressController->update(QStringLiteral("正在下载 v") + version + QStringLiteral("…"), 0.0,
                                 artifact.filename);

    m_download = DownloadJob{++m_lastJobId, url, version, artifact, m_progressController,
                             std::make_shared<std::atomic_bool>(false)};
    m_downloadRunning = true;
    ensureWorker();
    QMetaObject::invokeMethod(
        m_downloader, [downloader = m_downloader, job = m_download] { downloader->start(job); },
        Qt::QueuedConnection);
}

void AutoUpdater::cancelRunningDownload()
{
    if (!m_downloadRunning)
        return;
    m_downloadRunning = false;
    m_download.cancelled->store(true);
    QMetaObject::invokeMethod(
        m_downloader, [downloader = m_downloader, id = m_download.id] { downloader->cancel(id); },
        Qt::QueuedConnection);
    if (m_progressController)
        m_progressController->close();
}

void AutoUpdater::ensureWorker()
{
    if (m_downloader)
        return;
    m_downloader = new PackageDownloader;
    m_downloader->moveToThread(&m_workerThread);
    connect(m_downloader, &PackageDownloader::failed, this, &AutoUpdater::onDownloadFailed);
    connect(m_downloader, &PackageDownloader::readyToInstall, this, &AutoUpdater::onReadyToInstall);
    m_workerThread.setObjectName(QStringLiteral("update worker"));
    m_workerThread.start();
}

void AutoUpdater::onDownloadFailed(quint64 jobId, const QString &message, const QString &informative)
{
    if (jobId != m_download.id || !m_downloadRunning)
        return; // a replaced download says nothing
    m_downloadRunning = false;
    if (m_progressController)
        m_progressController->close();
    m_alerts.run(AlertRequest::notice(message, informative));
}

void AutoUpdater::onReadyToInstall(quint64 jobId, const QString &scriptPath)
{
    if (jobId != m_download.id || !m_downloadRunning)
        return;
    m_downloadRunning = false;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifndef Q_OS_MACOS
    // The script's hdiutil, ditto, xattr and open are the bundle's stand-ins.
    const QString path = environment.value(QStringLiteral("PATH"));
    environment.insert(QStringLiteral("PATH"), PlatformPaths::standInBinDir()
                                                   + (path.isEmpty() ? QString() : QStringLiteral(":") + path));
#endif
    QString error;
    if (!m_startScript(QStringLiteral("/bin/bash"), {scriptPath}, environment, &error)) {
        if (m_progressController)
            m_progressController->close();
        m_alerts.run(AlertRequest::notice(QStringLiteral("启动安装器失败"), error));
        return;
    }
    // Only now: the script's wait covers this process's exit. The window goes with the process,
    // showing its last state: a change still held back for the next frame would never be seen.
    if (m_progressController)
        m_progressController->flush();
    m_terminate();
}
