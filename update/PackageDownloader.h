#pragma once

#include "update/ReleaseManifest.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class UpdateProgressWindowController;

// Everything one download needs, copied to the worker so that two downloads never share state.
struct DownloadJob
{
    quint64 id = 0;
    QUrl url;
    QString version; // as offered, without a "v"
    ReleaseArtifact artifact;
    std::shared_ptr<UpdateProgressWindowController> progress;
    std::shared_ptr<std::atomic_bool> cancelled; // set by the main thread; polled here
};

// The update service's worker: lives on its own thread (its serial queue), runs one download at
// a time, stores what arrived in the updates folder, verifies it and prepares the installation.
// Texts reach the progress window through its thread-safe update(); outcomes reach the main
// thread through the signals below, in the order in which they happen. A cancelled job ends in
// silence.
class PackageDownloader : public QObject
{
    Q_OBJECT
public:
    explicit PackageDownloader(QObject *parent = nullptr);
    ~PackageDownloader() override;

    // Worker thread. A job still running is abandoned first.
    void start(const DownloadJob &job);
    // Worker thread. Stops the transfer of that job if it is the running one.
    void cancel(quint64 jobId);

signals:
    // The job ended with an alert to show, after its progress window is closed.
    void failed(quint64 jobId, const QString &message, const QString &informative);
    // The package is verified, the cleanup record and the executable apply script are in place.
    void readyToInstall(quint64 jobId, const QString &scriptPath);

private:
    void onReadyRead();
    void onProgress(qint64 written, qint64 expected);
    void onFinished();
    void storeVerifyAndPrepare(const DownloadJob &job, QTemporaryFile &download);
    void endTransfer();
    bool isCancelled() const;

    DownloadJob m_job;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    std::unique_ptr<QTemporaryFile> m_file;
    qint64 m_written = 0;
    QString m_writeError;
};
