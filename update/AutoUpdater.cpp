#include "update/AutoUpdater.h"

#include "core/AppConfig.h"
#include "platform/CacheFile.h"
#include "platform/DetachedProcess.h"
#include "platform/FileTree.h"
#include "update/ApplyScript.h"
#include "update/FailedInstall.h"
#include "update/ManifestFetch.h"
#include "update/RolloutGate.h"
#include "update/SignedUpdateCheck.h"
#include "update/UpdateUserDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent>

#include <cerrno>
#include <csignal>

#include "platform/LogicOnly.h"

namespace {

// The script stages and checks the new bundle while this version still runs, and says so with
// this mark beside it (or with its failure record); only the swap waits for this process to end.
constexpr int handOverPollMs = 10;
constexpr int handOverLimitMs = 120'000;

} // namespace

AutoUpdater::AutoUpdater(UpdateUserDriver &driver, UserDefaults defaults, QNetworkAccessManager *manifestNetwork,
                         UpdateEnvironment environment, QObject *parent)
    : QObject(parent),
      m_driver(driver),
      m_defaults(defaults),
      m_manifestNetwork(manifestNetwork),
      m_environment(std::move(environment)),
      m_updatePublicKeys(AppConfig::updatePublicKeys()),
      m_checkDeadline(ManifestFetch::defaultDeadline),
      m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_startScript(DetachedProcess::start),
      m_terminate([] { QCoreApplication::quit(); })
{
}

AutoUpdater::~AutoUpdater()
{
    delete m_checkFetch; // aborts it silently
    if (m_download.cancelled)
        m_download.cancelled->store(true);
    // A build reports to this object; cancelled, it ends soon and leaves nothing. One that was
    // complete before it saw the cancellation is not installed.
    m_build.waitForFinished();
    if (m_buildPending && m_build.isValid() && m_build.resultCount() > 0 && m_build.result().succeeded())
        FileTree::removeTree(QFileInfo(m_build.result().bundlePath).absolutePath());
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
    m_checkUnderWay = true;

    // With a publisher key the signature beside the manifest is fetched at the same time.
    m_checkFetch = new ManifestFetch(m_manifestNetwork, m_environment.manifestUrl, !m_updatePublicKeys.isEmpty(),
                                     m_checkDeadline, this);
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
    // Only a silent check of a signed build waits for its turn in a rollout; nothing is drawn
    // for the others.
    std::optional<double> rolloutDraw;
    if (!interactive && !m_updatePublicKeys.isEmpty())
        rolloutDraw = RolloutGate::installationDraw(m_defaults);

    // Decoding and comparing happen off the main thread; only the outcome comes back.
    auto *watcher = new QFutureWatcher<UpdateCheckDecision>(this);
    connect(watcher, &QFutureWatcher<UpdateCheckDecision>::finished, this, [this, watcher, interactive] {
        watcher->deleteLater();
        presentCheckDecision(watcher->result(), interactive);
    });
    watcher->setFuture(QtConcurrent::run(decideSignedUpdateCheck, response, signature, m_updatePublicKeys,
                                         AppConfig::currentVersion(), skipped, interactive, m_clock(),
                                         rolloutDraw));
}

void AutoUpdater::presentCheckDecision(const UpdateCheckDecision &decision, bool interactive)
{
    // An offer that could not be installed would only fail again: asked for, it is shown.
    if (!interactive && decision.manifest && !m_failedVersion.isEmpty() && decision.manifest->version == m_failedVersion) {
        m_checkUnderWay = false;
        emit checkFinished();
        return;
    }
    if (decision.outcome != UpdateCheckDecision::Outcome::Nothing) {
        const UpdateUserDriver::Choice choice = m_driver.showCheckOutcome(decision, AppConfig::currentVersion());
        const bool offer = decision.outcome == UpdateCheckDecision::Outcome::Offer
            || decision.outcome == UpdateCheckDecision::Outcome::CompulsoryOffer;
        if (offer && decision.manifest && decision.manifest->macos) {
            if (choice == UpdateUserDriver::Choice::Install)
                startDownload(decision.manifest->version, *decision.manifest->macos);
            else if (choice == UpdateUserDriver::Choice::Skip && decision.outcome == UpdateCheckDecision::Outcome::Offer)
                m_defaults.setValue(m_skippedVersionKey, decision.manifest->version);
        }
    }
    m_checkUnderWay = false;
    emit checkFinished();
}

bool AutoUpdater::reportFailedInstall()
{
    const std::optional<FailedInstall> failure =
        FailedInstall::consume(m_environment.installFailureFile(), m_environment.pendingCleanupFile());
    if (!failure)
        return false;
    if (!failure->version.isEmpty())
        m_failedVersion = failure->version;
    const bool removed = failure->removePackage(m_environment.updatesDir());
    ++m_alertsUp;
    m_driver.showFailedInstall(*failure, AppConfig::currentVersion(), removed);
    --m_alertsUp;
    return true;
}

bool AutoUpdater::confirmLaunch()
{
    // Replaced, never written through: the cache is writable by any process of this user.
    const QByteArray version = AppConfig::currentVersion().toUtf8() + '\n';
    return CacheFile::writeReplacing(m_environment.launchConfirmationFile(), version);
}

void AutoUpdater::startPeriodicChecks(std::chrono::milliseconds interval, std::function<bool()> elsewhereBusy,
                                      std::chrono::milliseconds retry)
{
    m_periodicInterval = interval;
    m_periodicRetry = retry;
    m_elsewhereBusy = std::move(elsewhereBusy);
    m_periodicTimer.setSingleShot(true);
    m_periodicTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_periodicTimer, &QTimer::timeout, this, &AutoUpdater::runPeriodicCheck, Qt::UniqueConnection);
    m_periodicTimer.start(m_periodicInterval);
}

bool AutoUpdater::isBusy() const
{
    return m_isChecking.load() || m_checkUnderWay || m_alertsUp > 0 || m_downloadRunning || m_installing;
}

void AutoUpdater::runPeriodicCheck()
{
    if (m_installing)
        return;
    if (isBusy() || (m_elsewhereBusy && m_elsewhereBusy())) {
        // One timer: the due check waits for a free moment, and nothing else is due meanwhile.
        m_periodicTimer.start(m_periodicRetry);
        return;
    }
    checkForUpdates(false, nullptr);
    m_periodicTimer.start(m_periodicInterval);
}

void AutoUpdater::showError(const UpdateFailure &failure)
{
    ++m_alertsUp;
    m_driver.showUpdateError(failure);
    --m_alertsUp;
}

void AutoUpdater::startDownload(const QString &version, const ReleaseArtifact &artifact)
{
    const QUrl url(artifact.url, QUrl::StrictMode);
    if (artifact.url.isEmpty() || !url.isValid()) {
        showError(UpdateFailure{UpdateFailure::Kind::InvalidAddress, artifact.url, std::nullopt});
        return;
    }
    cancelRunningDownload();

    m_driver.showDownloadStarted(version, artifact.filename);
    m_downloadRunning = true;
    startJob(version, artifact, deltaRoadFor(artifact));
}

std::optional<ReleaseDelta> AutoUpdater::deltaRoadFor(const ReleaseArtifact &package) const
{
    // Only a signed manifest vouches for a delta's digest; an unsigned build does as it always has.
    if (m_updatePublicKeys.isEmpty())
        return std::nullopt;
    // The bundle is built beside the one it replaces, on its file system.
    if (m_environment.bundlePath.isEmpty() || m_environment.installTarget() != m_environment.bundlePath)
        return std::nullopt;
    std::optional<ReleaseDelta> delta = DeltaInstall::deltaFor(package, AppConfig::currentVersion());
    // One that could never pass (no address, no length, no digest) is not even asked for.
    if (!delta || delta->url.isEmpty() || !QUrl(delta->url, QUrl::StrictMode).isValid() || delta->size <= 0
        || !isSha256Hex(delta->sha256.trimmed()))
        return std::nullopt;
    return delta;
}

void AutoUpdater::startJob(const QString &version, const ReleaseArtifact &package, const std::optional<ReleaseDelta> &delta)
{
    m_package = package;
    m_onDeltaRoad = delta.has_value();
    const ReleaseArtifact fetched = delta ? DeltaInstall::downloadOf(*delta, package) : package;
    m_download = DownloadJob{++m_lastJobId, QUrl(fetched.url, QUrl::StrictMode), version, fetched,
                             std::make_shared<std::atomic_bool>(false)};
    ensureWorker();
    QMetaObject::invokeMethod(
        m_downloader, [downloader = m_downloader, job = m_download] { downloader->start(job); },
        Qt::QueuedConnection);
}

void AutoUpdater::fallBackToPackage()
{
    // The same panel: its counts start again from nothing, for the package.
    m_driver.showDownloadProgress(DownloadProgress{0, std::max<qint64>(m_package.size, 0), false, false});
    startJob(m_download.version, m_package, std::nullopt);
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
    m_driver.dismiss();
}

void AutoUpdater::ensureWorker()
{
    if (m_downloader)
        return;
    m_downloader = new PackageDownloader(m_environment);
    m_downloader->moveToThread(&m_workerThread);
    connect(m_downloader, &PackageDownloader::progressed, this, &AutoUpdater::onDownloadProgress);
    connect(m_downloader, &PackageDownloader::verifying, this, &AutoUpdater::onVerifying);
    connect(m_downloader, &PackageDownloader::verified, this, &AutoUpdater::onVerified);
    connect(m_downloader, &PackageDownloader::failed, this, &AutoUpdater::onDownloadFailed);
    m_workerThread.setObjectName(QStringLiteral("update worker"));
    m_workerThread.start();
}

void AutoUpdater::onDownloadProgress(quint64 jobId, const DownloadProgress &progress)
{
    if (isCurrent(jobId))
        m_driver.showDownloadProgress(progress);
}

void AutoUpdater::onVerifying(quint64 jobId)
{
    if (isCurrent(jobId))
        m_driver.showVerifying();
}

void AutoUpdater::onVerified(quint64 jobId, const QString &packagePath)
{
    if (!isCurrent(jobId))
        return; // a replaced download is not installed
    m_driver.showPreparingInstall();
    if (m_onDeltaRoad) {
        buildFromDelta(jobId, packagePath);
        return;
    }
    // On the worker, the download's own thread, like every other write of the update.
    QMetaObject::invokeMethod(
        m_downloader,
        [this, environment = m_environment, jobId, packagePath, version = m_download.version,
         sha256 = m_download.artifact.sha256.trimmed().toLower()] {
            const InstallPreparation::Result result =
                InstallPreparation::prepare(environment, packagePath, version, sha256, QCoreApplication::applicationPid());
            QMetaObject::invokeMethod(this, [this, jobId, result] { onInstallPrepared(jobId, result); },
                                      Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void AutoUpdater::buildFromDelta(quint64 jobId, const QString &deltaPath)
{
    // A report for each thousandth, not for each file: the main thread only shows them.
    auto lastShown = std::make_shared<qint64>(-1);
    const BundleDelta::Progress progress = [this, jobId, lastShown](qint64 done, qint64 total) {
        const qint64 permille = total > 0 ? done * 1000 / total : 0;
        if (permille == *lastShown)
            return;
        *lastShown = permille;
        QMetaObject::invokeMethod(
            this, [this, jobId, done, total] {
                if (isCurrent(jobId))
                    m_driver.showPreparingProgress(done, total);
            },
            Qt::QueuedConnection);
    };
    auto *watcher = new QFutureWatcher<DeltaInstall::Built>(this);
    connect(watcher, &QFutureWatcher<DeltaInstall::Built>::finished, this, [this, watcher, jobId, deltaPath] {
        watcher->deleteLater();
        onBuilt(jobId, deltaPath, watcher->result());
    });
    m_build = QtConcurrent::run([installed = m_environment.bundlePath, deltaPath, version = m_download.version,
                                 progress, cancelled = m_download.cancelled] {
        return DeltaInstall::build(installed, deltaPath, version, progress, cancelled.get());
    });
    m_buildPending = true;
    watcher->setFuture(m_build);
}

void AutoUpdater::onBuilt(quint64 jobId, const QString &deltaPath, const DeltaInstall::Built &built)
{
    m_buildPending = false;
    // A bundle built for a download that was cancelled meanwhile goes, off the main thread.
    const QString staging = QFileInfo(built.bundlePath).absolutePath();
    const auto discard = [this, staging] {
        QMetaObject::invokeMethod(
            m_downloader, [staging] { FileTree::removeTree(staging); }, Qt::QueuedConnection);
    };
    if (!isCurrent(jobId)) {
        if (built.succeeded())
            discard();
        return;
    }
    if (!built.succeeded()) {
        qInfo("update: the delta could not be applied (%d: %s); fetching the full package", int(built.failure),
              qPrintable(built.detail));
        QFile::remove(deltaPath);
        fallBackToPackage();
        return;
    }
    QMetaObject::invokeMethod(
        m_downloader,
        [this, environment = m_environment, jobId, deltaPath, bundle = built.bundlePath,
         digest = QString::fromLatin1(built.treeDigest.toHex()), version = m_download.version, discard] {
            const InstallPreparation::Result result = InstallPreparation::prepareBuilt(
                environment, deltaPath, bundle, digest, version, QCoreApplication::applicationPid());
            QMetaObject::invokeMethod(
                this,
                [this, jobId, result, discard] {
                    // A newer download meanwhile: this bundle is never swapped in.
                    if (!isCurrent(jobId) && result.succeeded())
                        discard();
                    onInstallPrepared(jobId, result);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void AutoUpdater::onDownloadFailed(quint64 jobId, const UpdateFailure &failure)
{
    if (!isCurrent(jobId))
        return; // a replaced download says nothing
    if (m_onDeltaRoad) {
        qInfo("update: the delta could not be fetched (%d); fetching the full package", int(failure.kind));
        fallBackToPackage();
        return;
    }
    m_downloadRunning = false;
    m_driver.dismiss();
    showError(failure);
}

void AutoUpdater::onInstallPrepared(quint64 jobId, const InstallPreparation::Result &result)
{
    if (!isCurrent(jobId))
        return;
    m_downloadRunning = false;
    if (!result.succeeded()) {
        m_driver.dismiss();
        if (!result.unwritableFolder.isEmpty())
            showError(UpdateFailure{UpdateFailure::Kind::TargetNotWritable, result.unwritableFolder, std::nullopt});
        else
            showError(UpdateFailure{UpdateFailure::Kind::InstallerStart, result.error, std::nullopt});
        return;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!m_environment.standInBinDir.isEmpty()) {
        // The script's hdiutil, ditto, xattr and open are the bundle's stand-ins.
        const QString path = environment.value(QStringLiteral("PATH"));
        environment.insert(QStringLiteral("PATH"), m_environment.standInBinDir
                                                       + (path.isEmpty() ? QString() : QStringLiteral(":") + path));
    }
    QString error;
    qint64 scriptPid = 0;
    if (m_scriptStartObserver)
        m_scriptStartObserver(true);
    if (!m_startScript(QStringLiteral("/bin/bash"), {result.scriptPath}, environment, &error, &scriptPid)) {
        if (m_scriptStartObserver)
            m_scriptStartObserver(false);
        m_driver.dismiss();
        showError(UpdateFailure{UpdateFailure::Kind::InstallerStart, error, std::nullopt});
        return;
    }
    // Only now: the script's wait covers this process's exit. What is shown goes with the
    // process, in its last state.
    m_installing = true;
    m_periodicTimer.stop();
    m_driver.showReadyToInstall();
    awaitHandOver(result.scriptPath, scriptPid);
}

void AutoUpdater::awaitHandOver(const QString &scriptPath, qint64 pid)
{
    if (pid <= 0) {
        m_terminate(); // no script to wait for
        return;
    }
    const QString staged = InstallPreparation::stagedMark(scriptPath);
    const QString failed = m_environment.installFailureFile();
    const QDeadlineTimer deadline(handOverLimitMs);
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll, deadline, pid, staged, failed] {
        const bool gone = ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (!gone && !QFileInfo::exists(staged) && !QFileInfo::exists(failed) && !deadline.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        m_terminate();
    });
    poll->start(handOverPollMs);
}
