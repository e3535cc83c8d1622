#pragma once

#include "update/DeltaInstall.h"
#include "update/InstallPreparation.h"
#include "update/PackageDownloader.h"
#include "update/ReleaseManifest.h"
#include "platform/UserDefaults.h"
#include "update/UpdateCheckDecision.h"
#include "update/UpdateEnvironment.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class ManifestFetch;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QWidget;
class UpdateUserDriver;

// The update service: check, offer, download, verify, install and relaunch. What it shows and
// asks goes through its user driver (UpdateUserDriver.h); it holds no text and no window itself.
//
// Threads: every public operation is called on the main thread, and every call of the driver and
// write of a choice happens there. The manifest is decoded on a pool thread. The download, the
// storing of the package, its digest and the preparation of the installation (InstallPreparation)
// run on the service's own worker thread, one download at a time; their outcomes come back to the
// main thread in the order in which they happen. A newer download cancels a running one (what it
// showed is dismissed and it reports nothing), so two downloads never store, verify or install
// together.
//
// The delta road: a build that requires signed manifests, offered a package whose manifest lists
// a delta from the running version, fetches that delta instead (by the package's rules) and
// builds the new bundle from the running one beside it on a pool thread (DeltaInstall), while
// this version still runs; the apply script then swaps that bundle in. Whatever fails on that
// road starts the full package's download in the same panel, saying nothing of the delta.
class AutoUpdater : public QObject
{
    Q_OBJECT
public:
    // Starts bash on the script; false with a description when it cannot be started. *pid is the
    // script's process, or stays 0 when there is none to wait for.
    using ScriptStarter = std::function<bool(const QString &program, const QStringList &arguments,
                                             const QProcessEnvironment &environment, QString *error, qint64 *pid)>;

    // driver outlives the service; manifestNetwork is the application's shared access manager (not owned).
    AutoUpdater(UpdateUserDriver &driver, UserDefaults defaults, QNetworkAccessManager *manifestNetwork,
                UpdateEnvironment environment, QObject *parent = nullptr);
    ~AutoUpdater() override;

    // Returns at once; the outcome arrives later on the main thread. A check while one is in flight
    // is dropped. parentWindow is not used: every alert is application-modal.
    void checkForUpdates(bool interactive, QWidget *parentWindow);
    bool isChecking() const { return m_isChecking.load(); }

    // Beside the check after launch: the same silent check every interval while the application
    // runs. One that falls due while a check, an alert (of the service, or one that elsewhereBusy
    // reports), a download or an install is under way runs at the first free moment after it
    // (looked for every retry); a due check is never queued twice, and none comes once an
    // install has begun. Called once.
    void startPeriodicChecks(std::chrono::milliseconds interval, std::function<bool()> elsewhereBusy,
                             std::chrono::milliseconds retry = std::chrono::seconds(1));
    // A check, an alert of the service, a download or an install is under way.
    bool isBusy() const;

    // Starts the download of the artifact (or of its delta from the running version, in a build
    // that requires signed manifests); called when an offer is accepted.
    void startDownload(const QString &version, const ReleaseArtifact &artifact);

    // Once at launch: when the last update could not be installed, says so, removes its package
    // and offers that version in no silent check of this launch. True when it had something to say.
    bool reportFailedInstall();

    // Once this version's window has been up a few seconds: the sign that an apply script waits
    // for before the bundle it replaced may go. Written on every launch; false when it could not be.
    bool confirmLaunch();


    // The publisher's keys that manifests must be signed with (the current one, and the next
    // while it takes over); the build's by default, none for unsigned manifests. Tests set their own.
    void setUpdatePublicKeys(const QList<QByteArray> &keys) { m_updatePublicKeys = keys; }
    void setUpdatePublicKey(const QByteArray &key)
    {
        setUpdatePublicKeys(key.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{key});
    }
    // The whole of a check's fetch, manifest and signature, ends by then (ManifestFetch.h).
    // Tests shorten it.
    void setCheckDeadline(std::chrono::milliseconds deadline) { m_checkDeadline = deadline; }
    // What a check takes for now when it reads a signed manifest's expiry and rollout; the
    // system's UTC clock by default. Tests set their own.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Runs on the main thread right before bash is started on the script (true), and once more if
    // it could not be started (false): the application's single-instance lock goes first, so
    // that the version the script starts is never refused.
    void setScriptStartObserver(std::function<void(bool starting)> observer) { m_scriptStartObserver = std::move(observer); }

    // Seams for tests; the defaults start a detached process and quit the application.
    void setScriptStarter(ScriptStarter starter) { m_startScript = std::move(starter); }
    void setApplicationTerminator(std::function<void()> terminate) { m_terminate = std::move(terminate); }

signals:
    // A check's outcome has been handled (its alert answered, if it had one).
    void checkFinished();

private:
    void onCheckReply(const UpdateCheckResponse &manifest, const std::optional<UpdateCheckResponse> &signature,
                      bool interactive);
    void presentCheckDecision(const UpdateCheckDecision &decision, bool interactive);
    void cancelRunningDownload();
    // The delta of the offer that this installation can take, if any.
    std::optional<ReleaseDelta> deltaRoadFor(const ReleaseArtifact &package) const;
    // A new job for the running download: the package itself, or its delta.
    void startJob(const QString &version, const ReleaseArtifact &package, const std::optional<ReleaseDelta> &delta);
    void fallBackToPackage();
    void buildFromDelta(quint64 jobId, const QString &deltaPath);
    void onBuilt(quint64 jobId, const QString &deltaPath, const DeltaInstall::Built &built);
    bool isCurrent(quint64 jobId) const { return jobId == m_download.id && m_downloadRunning; }
    void onDownloadProgress(quint64 jobId, const DownloadProgress &progress);
    void onVerifying(quint64 jobId);
    void onVerified(quint64 jobId, const QString &packagePath);
    void onDownloadFailed(quint64 jobId, const UpdateFailure &failure);
    void onInstallPrepared(quint64 jobId, const InstallPreparation::Result &result);
    // Ends the application once the script has staged and checked the new bundle, has failed,
    // or is gone (at most two minutes).
    void awaitHandOver(const QString &scriptPath, qint64 scriptPid);
    void ensureWorker();
    void runPeriodicCheck();
    void showError(const UpdateFailure &failure);

    UpdateUserDriver &m_driver;
    UserDefaults m_defaults;
    QNetworkAccessManager *m_manifestNetwork;
    const UpdateEnvironment m_environment;
    const QString m_skippedVersionKey = QStringLiteral("quelmari.skippedVersion");
    QString m_failedVersion; // could not be installed; not offered silently again in this launch

    DownloadJob m_download;         // the latest download's running job
    bool m_downloadRunning = false; // until it reports its end
    ReleaseArtifact m_package;      // the full package of the latest download
    bool m_onDeltaRoad = false;     // its running job fetches or builds from the delta
    QFuture<DeltaInstall::Built> m_build; // the latest bundle built from a delta
    bool m_buildPending = false;          // its outcome has not been taken up
    quint64 m_lastJobId = 0;

    std::atomic_bool m_isChecking{false};
    bool m_checkUnderWay = false; // from the request until its outcome has been handled
    int m_alertsUp = 0;
    bool m_installing = false; // bash runs the apply script: this version is on its way out

    QTimer m_periodicTimer; // the next periodic check, or the retry of a due one
    std::chrono::milliseconds m_periodicInterval{0};
    std::chrono::milliseconds m_periodicRetry{0};
    std::function<bool()> m_elsewhereBusy;
    QList<QByteArray> m_updatePublicKeys;
    std::chrono::milliseconds m_checkDeadline;
    std::function<QDateTime()> m_clock;
    ManifestFetch *m_checkFetch = nullptr; // the check in flight

    QThread m_workerThread;
    PackageDownloader *m_downloader = nullptr; // lives on m_workerThread

    ScriptStarter m_startScript;
    std::function<void(bool)> m_scriptStartObserver;
    std::function<void()> m_terminate;
};
