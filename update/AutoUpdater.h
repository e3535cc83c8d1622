#pragma once

#include "update/PackageDownloader.h"
#include "update/ReleaseManifest.h"
#include "platform/UserDefaults.h"
#include "update/UpdateCheckDecision.h"

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

class AlertPresenter;
class ManifestFetch;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QWidget;
class UpdateProgressWindowController;

// The update service: check, offer, download, verify, install and relaunch.
//
// Threads: every public operation is called on the main thread, and every alert, window change
// and write of a choice happens there. The manifest is decoded on a pool thread. The download,
// the storing of the package, its digest and the writing of the apply script run on the
// service's own worker thread, one download at a time; their outcomes come back to the main
// thread in the order in which they happen. A newer download cancels a running one (its window
// is closed and it reports nothing), so two downloads never store, verify or install together.
class AutoUpdater : public QObject
{
    Q_OBJECT
public:
    // Starts bash on the script; false with a description when it cannot be started.
    using ScriptStarter = std::function<bool(const QString &program, const QStringList &arguments,
                                             const QProcessEnvironment &environment, QString *error)>;

    // manifestNetwork is the application's shared access manager (not owned).
    AutoUpdater(AlertPresenter &alerts, UserDefaults defaults, QNetworkAccessManager *manifestNetwork,
                QObject *parent = nullptr);
    // The same, asking manifestUrl instead of AppConfig::releaseManifestURL() (tests use their own server).
    AutoUpdater(AlertPresenter &alerts, UserDefaults defaults, QNetworkAccessManager *manifestNetwork,
                const QUrl &manifestUrl, QObject *parent = nullptr);
    ~AutoUpdater() override;

    // Returns at once; the outcome arrives later on the main thread. A check while one is in flight
    // is dropped. parentWindow is not used: every alert is application-modal.
    void checkForUpdates(bool interactive, QWidget *parentWindow);
    bool isChecking() const { return m_isChecking.load(); }

    // Opens the progress window and downloads the artifact; called when an offer is accepted.
    void startDownload(const QString &version, const ReleaseArtifact &artifact);

    // Once at launch: when the last update could not be installed, says so, removes its package
    // and offers that version in no silent check of this launch. True when it had something to say.
    bool reportFailedInstall();

    // The window of the latest download; nothing before the first.
    UpdateProgressWindowController *progressController() const { return m_progressController.get(); }

    // The publisher's key that manifests must be signed with; the build's by default, empty for
    // none. Tests set their own.
    void setUpdatePublicKey(const QByteArray &key) { m_updatePublicKey = key; }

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
    void onDownloadFailed(quint64 jobId, const QString &message, const QString &informative);
    void onReadyToInstall(quint64 jobId, const QString &scriptPath);
    void ensureWorker();

    AlertPresenter &m_alerts;
    UserDefaults m_defaults;
    QNetworkAccessManager *m_manifestNetwork;
    const QUrl m_manifestUrl;
    const QString m_skippedVersionKey = QStringLiteral("quelmari.skippedVersion");
    QString m_failedVersion; // could not be installed; not offered silently again in this launch

    std::shared_ptr<UpdateProgressWindowController> m_progressController;
    DownloadJob m_download;         // the latest download
    bool m_downloadRunning = false; // until it reports its end
    quint64 m_lastJobId = 0;

    std::atomic_bool m_isChecking{false};
    QByteArray m_updatePublicKey;
    ManifestFetch *m_checkFetch = nullptr; // the check in flight

    QThread m_workerThread;
    PackageDownloader *m_downloader = nullptr; // lives on m_workerThread

    ScriptStarter m_startScript;
    std::function<void()> m_terminate;
};
