#pragma once

#include "update/PackageDigest.h"
#include "update/PartialDownload.h"
#include "update/ReleaseManifest.h"

#include <QDateTime>

#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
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
//
// What arrives is written to the partial file of PartialDownload and hashed on the way, so the
// digest is ready when the last byte is. A transfer that breaks keeps that file; the next one for
// the same artifact asks for the rest (Range with If-Range) and appends it only when the server
// answers with exactly that rest. Within one download a break after progress is resumed a few
// times on its own. Only a file whose digest matches is moved to the package's name.
class PackageDownloader : public QObject
{
    Q_OBJECT
public:
    explicit PackageDownloader(QObject *parent = nullptr);
    ~PackageDownloader() override;

    // Worker thread. A job still running is abandoned first (its partial file is kept).
    void start(const DownloadJob &job);
    // Worker thread. Stops the transfer of that job if it is the running one.
    void cancel(quint64 jobId);

    // Automatic resumes within one download, and the pause before each (the n-th is n times this).
    static constexpr int maxAutomaticResumes = 3;
    static constexpr int resumePauseMs = 500;

signals:
    // The job ended with an alert to show, after its progress window is closed.
    void failed(quint64 jobId, const QString &message, const QString &informative);
    // The package is verified, the cleanup record and the executable apply script are in place.
    void readyToInstall(quint64 jobId, const QString &scriptPath);

private:
    // How the running answer's body is taken.
    enum class Answer {
        Pending,  // headers not yet judged
        Append,   // 206 with exactly the rest: appended to the kept bytes
        Whole,    // the body is the package from its first byte; kept bytes are dropped
        Complete, // 416 for a kept file of the full length: nothing more to fetch
    };

    void sendRequest();
    // Decides how the running answer's body is taken; false when that reply is gone (replaced
    // by a plain request, or nothing more was to come).
    bool judgeAnswer();
    void onReadyRead();
    void onFinished();
    void reportProgress(const QString &status);
    void keepOrDiscardPartial();
    void dropKeptBytes();
    bool rehashKeptFile();
    void finishTransfer();
    void prepareInstallation(const DownloadJob &job, const QString &destination);
    void endReply();
    void endTransfer();
    qint64 knownTotal() const;
    bool isCancelled() const;

    DownloadJob m_job;
    QString m_destination;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_resumeTimer = nullptr;

    std::unique_ptr<QFile> m_file; // the partial file, open while the job runs
    Sha256Stream m_digest;         // of the bytes in m_file, as they were written
    std::optional<PartialDownload> m_record; // the kept bytes can be resumed; written before the first byte
    qint64 m_kept = 0;             // bytes in the partial file
    qint64 m_keptBefore = 0;       // at the start of the running request
    qint64 m_mostKept = 0;         // the most ever kept in this job: a break after more is progress
    QDateTime m_keptModified;      // the file's time when the last request ended
    bool m_hashing = true;         // false when no digest can match
    bool m_doubt = false;          // the file may not hold exactly the bytes hashed
    bool m_ranged = false;         // the running request asks for the rest
    bool m_plainOnly = false;      // after an inconsistent answer: no more ranges in this job
    bool m_resumedShare = false;   // the panel counts bytes of an earlier transfer
    int m_resumes = 0;
    Answer m_answer = Answer::Pending;
    qint64 m_bodyBytes = 0;        // of the running answer
    qint64 m_total = -1;           // the whole package, as the running answer gives it
    QString m_writeError;
};
