#pragma once

#include "update/PackageDigest.h"
#include "update/PartialDownload.h"
#include "update/ReleaseManifest.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateFacts.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <QObject>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Everything one download needs, copied to the worker so that two downloads never share state.
struct DownloadJob
{
    quint64 id = 0;
    QUrl url;
    QString version; // as offered, without a "v"
    ReleaseArtifact artifact;
    std::shared_ptr<std::atomic_bool> cancelled; // set by the main thread; polled here
};

// The update service's download stage: lives on its own thread (its serial queue), runs one
// download at a time, stores what arrived in the updates folder and verifies it. It shows
// nothing: it reports facts through the signals below, which reach the main thread in the order
// in which they happen. A cancelled job ends in silence.
//
// What arrives is written to the partial file of PartialDownload and hashed on the way, so the
// digest is ready when the last byte is. A transfer that breaks keeps that file; the next one for
// the same artifact asks for the rest (Range with If-Range) and appends it only when the server
// answers with exactly that rest. Within one download a break after progress is resumed a few
// times on its own, and a server that cannot be reached after such a break is tried again for a
// while (the environment's outage tolerance). Only a file whose digest matches is moved to the
// package's name.
//
// The manifest's size is the package's length: an answer announcing another is refused before a
// byte of it is written, nothing past that size is ever written, and a kept file longer than it
// is dropped. (A size of zero or less sets no bound: then the server's length is taken.)
class PackageDownloader : public QObject
{
    Q_OBJECT
public:
    explicit PackageDownloader(UpdateEnvironment environment, QObject *parent = nullptr);
    ~PackageDownloader() override;

    // Worker thread. A job still running is abandoned first (its partial file is kept).
    void start(const DownloadJob &job);
    // Worker thread. Stops the transfer of that job if it is the running one.
    void cancel(quint64 jobId);

    // Automatic resumes within one download, and the pause before each (the n-th is n times this).
    static constexpr int maxAutomaticResumes = 3;
    static constexpr int resumePauseMs = 500;
    // While the server cannot be reached after a break, each further try waits twice as long as
    // the one before, up to this.
    static constexpr int maxReconnectPauseMs = 8'000;

signals:
    // After each chunk stored, and as a transfer is resumed or waits to reconnect.
    void progressed(quint64 jobId, const DownloadProgress &progress);
    // Every byte is in; the digest is being finished.
    void verifying(quint64 jobId);
    // The package matches its digest and is stored under its name at packagePath. The job's last word.
    void verified(quint64 jobId, const QString &packagePath);
    // The job ended without a package. Its last word.
    void failed(quint64 jobId, const UpdateFailure &failure);

private:
    // How the running answer's body is taken.
    enum class Answer {
        Pending,  // headers not yet judged
        Append,   // 206 with exactly the rest: appended to the kept bytes
        Whole,    // the body is the package from its first byte; kept bytes are dropped
        Complete, // 416 for a kept file of the full length: nothing more to fetch
    };

    // Everything of the running job's transfer; a new one starts from a fresh value.
    struct Transfer
    {
        QString destination;                   // the package's name in the updates folder
        QNetworkAccessManager *network = nullptr;
        QNetworkReply *reply = nullptr;
        QTimer *resumeTimer = nullptr;
        QString partialPath;                   // the partial file's name
        std::unique_ptr<QFile> file;           // the partial file, open while the job runs (no name of its own)
        QString openError;                     // why the partial file could not be opened again, if so
        std::optional<PartialDownload> record; // the kept bytes can be resumed; written before the first byte
        qint64 kept = 0;                       // bytes in the partial file
        qint64 keptBefore = 0;                 // at the start of the running request
        qint64 mostKept = 0;                   // the most ever kept in this job: a break after more is progress
        QDateTime keptModified;                // the file's time when the last request ended
        bool hashing = true;                   // false when no digest can match
        bool doubt = false;                    // the file may not hold exactly the bytes hashed
        bool ranged = false;                   // the running request asks for the rest
        bool plainOnly = false;                // after an inconsistent answer: no more ranges in this job
        bool resumedShare = false;             // the count includes bytes of an earlier transfer
        bool overrun = false;                  // the running answer went past the package's size
        int resumes = 0;
        QElapsedTimer outage;                  // since the last break, until the server answers again
        int reconnects = 0;                    // tries that found no server since that break
        Answer answer = Answer::Pending;
        qint64 bodyBytes = 0;                  // of the running answer
        qint64 total = -1;                     // the whole package, as the running answer gives it
        QString writeError;
    };

    bool openPartial();
    void sendRequest();
    // Decides how the running answer's body is taken; false when that reply is gone (replaced
    // by a plain request, or nothing more was to come).
    bool judgeAnswer();
    void onReadyRead();
    void onFinished();
    void reportProgress(bool reconnecting);
    void scheduleReconnect(int pauseMs);
    void fail(const UpdateFailure &failure);
    void keepOrDiscardPartial();
    void dropKeptBytes();
    bool rehashKeptFile();
    void finishTransfer();
    void endReply();
    void endTransfer();
    qint64 knownTotal() const;
    // The manifest's size, past which nothing is written; -1 when it sets no bound.
    // The manifest's size bounds every answer; one of zero or below lets no byte through.
    qint64 sizeLimit() const { return std::max<qint64>(m_job.artifact.size, 0); }
    bool isCancelled() const;
    // The updates folder, created as it is asked for.
    QString updatesDir() const { return m_environment.updatesDir(); }

    const UpdateEnvironment m_environment;
    DownloadJob m_job;
    Transfer m_t;
    Sha256Stream m_digest; // of the bytes in m_t.file, as they were written; kept (with its thread) across jobs
};
