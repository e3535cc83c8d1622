#include "update/PackageDownloader.h"

#include "update/PackageDigest.h"
#include "update/PackageFileName.h"
#include "update/TransportFailure.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>

#include "platform/LogicOnly.h"

namespace {

constexpr int idleTimeoutMs = 60'000;
// Small pieces: what waits for the digest is counted in them, and the digest sets the pace on a
// fast link either way (measured: the same throughput as 1 MiB pieces).
constexpr qint64 readChunkBytes = 64 * 1024;
// Qt drops what it holds beyond this buffer when the connection breaks: the reply ends without
// it, and nothing of it can be read. A smaller one makes a resume ask again for bytes that had
// arrived (measured: up to a few hundred KiB at 256 KiB). The digest never holds the reads
// back, so the buffer fills only while this thread is busy elsewhere (a slow disk, a repaint).
constexpr qint64 readBufferBytes = 8 * 1024 * 1024;

// Nothing of a package download is kept: no cache (the manager has none) and no cookies.
class NoCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Only a strong entity tag may stand in If-Range.
QByteArray strongEntityTag(const QByteArray &value)
{
    const QByteArray tag = value.trimmed();
    return tag.size() >= 2 && tag.startsWith('"') && tag.endsWith('"') ? tag : QByteArray();
}

bool timedOut(const QNetworkReply &reply)
{
    // Only the idle time-out cancels a request we did not abort.
    return reply.error() == QNetworkReply::TimeoutError || reply.error() == QNetworkReply::OperationCanceledError;
}

// Failures of a request that found no server to answer it: what an outage looks like (the
// server or the network away, a reset while it comes back).
bool noServer(const TransportFailure &failure)
{
    using Kind = TransportFailure::Kind;
    return failure.kind == Kind::ConnectionRefused || failure.kind == Kind::RemoteHostClosed
        || failure.kind == Kind::HostNotFound || failure.kind == Kind::NetworkDown || failure.kind == Kind::Other;
}

UpdateFailure wrongLength()
{
    return UpdateFailure{UpdateFailure::Kind::Transfer, QString(), TransportFailure{TransportFailure::Kind::WrongLength, {}}};
}

} // namespace

PackageDownloader::PackageDownloader(UpdateEnvironment environment, QObject *parent)
    : QObject(parent),
      m_environment(std::move(environment))
{
}

PackageDownloader::~PackageDownloader()
{
    endTransfer(); // keeps the partial file: quitting mid-download resumes at the next launch
}

bool PackageDownloader::isCancelled() const
{
    return m_job.cancelled && m_job.cancelled->load();
}

qint64 PackageDownloader::knownTotal() const
{
    if (m_job.artifact.size > 0)
        return m_job.artifact.size;
    return m_t.record && m_t.record->length > 0 ? m_t.record->length : -1;
}

bool PackageDownloader::openPartial()
{
    m_t.file = std::make_unique<QFile>();
    const int fd = PartialDownload::openData(updatesDir(), &m_t.openError);
    return fd >= 0 && m_t.file->open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
}

void PackageDownloader::start(const DownloadJob &job)
{
    endTransfer();
    m_job = job;
    if (isCancelled())
        return;

    // Refused before anything is fetched, and before anything in the updates folder changes.
    const QString &filename = job.artifact.filename;
    const std::optional<QString> name = packageFileName(filename);
    if (!name) {
        emit failed(m_job.id, UpdateFailure{UpdateFailure::Kind::InvalidFileName, filename, std::nullopt});
        return;
    }
    m_t.destination = updatesDir() + u'/' + *name;
    // An empty digest refuses every package: there is nothing to compute it for.
    m_t.hashing = !job.artifact.sha256.isEmpty();

    // Bytes kept from a transfer of this very artifact are resumed; any other artifact's go.
    m_t.record = PartialDownload::read(updatesDir());
    if (!m_t.record || !m_t.record->isFor(job.artifact.url, job.artifact.sha256, job.artifact.size)) {
        m_t.record.reset();
        PartialDownload::discard(updatesDir());
    }
    m_t.partialPath = PartialDownload::dataPath(updatesDir());
    if (!openPartial()) {
        // The updates folder cannot take the package: there is no point in fetching it.
        const QString error = m_t.openError;
        m_t.file.reset();
        m_t.record.reset();
        emit failed(m_job.id, UpdateFailure{UpdateFailure::Kind::CannotStore, error, std::nullopt});
        return;
    }
    if (m_t.record) {
        // Written by another process, or before: read back once rather than trusted.
        const qint64 known = knownTotal();
        if ((known > 0 && m_t.file->size() > known) || !rehashKeptFile()) {
            if (isCancelled()) {
                endTransfer();
                return;
            }
            dropKeptBytes();
        }
    } else {
        dropKeptBytes();
    }
    m_t.mostKept = m_t.kept;
    m_t.resumedShare = m_t.kept > 0;

    // A fresh manager per download, as an ephemeral session: nothing is shared with the last one.
    m_t.network = new QNetworkAccessManager(this);
    m_t.network->setCookieJar(new NoCookieJar(m_t.network));
    m_t.network->setCache(nullptr);
    m_t.resumeTimer = new QTimer(this);
    m_t.resumeTimer->setSingleShot(true);
    connect(m_t.resumeTimer, &QTimer::timeout, this, [this] {
        if (isCancelled() || !m_t.file)
            return;
        // On any doubt (a short write, or the file changed since the break) the digest is taken
        // again from the file itself.
        if ((m_t.doubt || m_t.file->size() != m_t.kept
             || m_t.file->fileTime(QFileDevice::FileModificationTime) != m_t.keptModified)
            && !rehashKeptFile()) {
            if (isCancelled())
                return;
            dropKeptBytes();
        }
        sendRequest();
    });
    sendRequest();
}

bool PackageDownloader::rehashKeptFile()
{
    m_digest.reset();
    m_t.kept = m_t.file->size();
    m_t.doubt = false;
    // More than the package cannot be the package's first bytes.
    if (sizeLimit() >= 0 && m_t.kept > sizeLimit())
        return false;
    return !m_t.hashing || m_digest.addFile(m_t.partialPath, m_t.kept, m_job.cancelled.get());
}

void PackageDownloader::dropKeptBytes()
{
    // A new file rather than one truncated to nothing: ext4 writes a file truncated to zero out
    // to disk when it is closed (its guard for replace-by-truncate), a second per GiB.
    if (m_t.file->size() > 0) {
        m_t.file->close();
        QFile::remove(m_t.partialPath);
        openPartial(); // a failure shows as a failed write
    }
    m_t.file->seek(0);
    m_digest.reset();
    m_t.kept = 0;
    m_t.doubt = false;
    m_t.record.reset();
    QFile::remove(PartialDownload::recordPath(updatesDir()));
}

void PackageDownloader::sendRequest()
{
    QNetworkRequest request(m_job.url);
    request.setTransferTimeout(idleTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Ranges count the bytes as stored: no content coding.
    request.setRawHeader("Accept-Encoding", "identity");
    m_t.ranged = m_t.kept > 0 && m_t.record && !m_t.plainOnly;
    if (m_t.ranged) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_t.kept) + '-');
        if (const QByteArray validator = m_t.record->validator(); !validator.isEmpty())
            request.setRawHeader("If-Range", validator);
    }
    m_t.keptBefore = m_t.kept;
    m_t.bodyBytes = 0;
    m_t.answer = Answer::Pending;
    m_t.total = m_t.ranged ? knownTotal() : -1;
    m_t.overrun = false;
    m_t.writeError.clear();

    m_t.reply = m_t.network->get(request);
    m_t.reply->setReadBufferSize(readBufferBytes); // a slow disk holds the transfer back instead of memory growing
    // Progress is reported from each chunk written: Qt's own progress signal is rate-limited
    // and can hold back the last count before a pause.
    connect(m_t.reply, &QNetworkReply::readyRead, this, &PackageDownloader::onReadyRead);
    connect(m_t.reply, &QNetworkReply::finished, this, &PackageDownloader::onFinished);
    if (m_t.kept > 0 && !m_t.outage.isValid())
        reportProgress(false); // the count starts at the resumed share (while reconnecting, the panel says so)
}

bool PackageDownloader::judgeAnswer()
{
    const int status = m_t.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_t.reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = length.isValid() ? length.toLongLong() : -1;
    m_t.outage.invalidate(); // the server is there
    if (m_t.ranged && status == 206) {
        const std::optional<ContentRange> range = parseContentRange(m_t.reply->rawHeader("Content-Range"));
        const qint64 known = knownTotal();
        if (range && range->first == m_t.kept && range->last == range->total - 1 && (known <= 0 || range->total == known)
            && (announced < 0 || announced == range->total - m_t.kept)) {
            m_t.answer = Answer::Append;
            m_t.total = range->total;
            m_t.file->seek(m_t.kept);
            return true;
        }
    } else if (m_t.ranged && status == 416) {
        if (m_t.kept == knownTotal()) {
            m_t.answer = Answer::Complete;
            endReply();
            finishTransfer();
            return false;
        }
    } else {
        // The whole body from its first byte: a plain request's answer, or a 200 to a range
        // request (the server ignored it, or If-Range found the package changed). The body is
        // the package whatever the status; the digest judges it. One of another length than the
        // manifest's size is not, and is refused before a byte of it is taken; the bytes kept
        // stay as they were.
        if (sizeLimit() >= 0 && announced >= 0 && announced != sizeLimit()) {
            fail(wrongLength());
            return false;
        }
        const bool resumedBefore = m_t.kept > 0;
        dropKeptBytes();
        m_t.answer = Answer::Whole;
        m_t.total = announced;
        if (resumedBefore)
            m_t.resumedShare = false;
        if (status == 200) {
            // Recorded before the first byte is written: a kill at any moment leaves a partial
            // file that can be resumed.
            PartialDownload record{m_job.artifact.url, m_job.artifact.sha256, m_job.artifact.size, announced,
                                   strongEntityTag(m_t.reply->rawHeader("ETag")), m_t.reply->rawHeader("Last-Modified").trimmed()};
            if (record.write(updatesDir()))
                m_t.record = record;
        }
        return true;
    }
    // An answer that does not fit what was asked: one plain request for the whole package.
    endReply();
    dropKeptBytes();
    m_t.plainOnly = true;
    sendRequest();
    return false;
}

void PackageDownloader::endReply()
{
    if (m_t.reply) {
        m_t.reply->disconnect(this);
        m_t.reply->abort();
        m_t.reply->deleteLater();
        m_t.reply = nullptr;
    }
}

void PackageDownloader::cancel(quint64 jobId)
{
    if (jobId == m_job.id)
        endTransfer();
}

void PackageDownloader::keepOrDiscardPartial()
{
    if (!m_t.file)
        return;
    m_t.file->close();
    m_t.file.reset();
    // Only bytes that can be resumed stay.
    if (!m_t.record || m_t.kept == 0)
        PartialDownload::discard(updatesDir());
}

void PackageDownloader::endTransfer()
{
    if (m_t.resumeTimer) {
        m_t.resumeTimer->deleteLater();
        m_t.resumeTimer = nullptr;
    }
    endReply();
    if (m_t.network) {
        m_t.network->deleteLater();
        m_t.network = nullptr;
    }
    keepOrDiscardPartial();
    m_digest.reset();
    m_t = Transfer{};
}

void PackageDownloader::onReadyRead()
{
    if (!m_t.reply || !m_t.file || m_t.overrun)
        return;
    if (m_t.answer == Answer::Pending && !judgeAnswer())
        return;
    const qint64 before = m_t.bodyBytes;
    const qint64 limit = sizeLimit();
    // The digest takes back from the file what it has no room for, so that reading here never
    // waits for it.
    if (m_t.hashing)
        m_digest.readBackFrom(int(m_t.file->handle()));
    while (m_t.reply->bytesAvailable() > 0) {
        QByteArray chunk = m_t.reply->read(readChunkBytes);
        if (chunk.isEmpty())
            break;
        // Nothing past the package's size is written: a body that goes on is cut there.
        if (limit >= 0 && m_t.kept + chunk.size() > limit) {
            chunk.truncate(limit - m_t.kept);
            m_t.overrun = true;
        }
        // A short write is tried again for the rest, so that the error that stopped it (a full
        // disk, a file-size limit) is the one reported; it fails the transfer like a lost
        // connection does.
        for (qsizetype done = 0; done < chunk.size();) {
            const qint64 written = m_t.file->write(chunk.constData() + done, chunk.size() - done);
            if (written <= 0) {
                m_t.writeError = m_t.file->isOpen() ? m_t.file->errorString() : m_t.openError;
                // What did reach the file is kept, and hashed, like every other written byte.
                if (done > 0) {
                    if (m_t.hashing)
                        m_digest.add(chunk.first(done));
                    m_t.kept += done;
                    m_t.bodyBytes += done;
                }
                m_t.overrun = false; // the disk's refusal is what is reported
                m_t.reply->abort();
                return;
            }
            done += written;
        }
        if (m_t.hashing && !chunk.isEmpty())
            m_digest.add(chunk); // the very buffer that was written
        m_t.kept += chunk.size();
        m_t.bodyBytes += chunk.size();
        if (m_t.overrun) {
            m_t.reply->abort();
            return;
        }
    }
    if (m_t.bodyBytes != before)
        reportProgress(false);
}

void PackageDownloader::reportProgress(bool reconnecting)
{
    if (isCancelled())
        return;
    // After a resume the count is of the whole package, with what an earlier transfer kept.
    const qint64 expected = m_t.total > 0 ? m_t.total : m_job.artifact.size;
    emit progressed(m_job.id, DownloadProgress{m_t.kept, expected, m_t.resumedShare, reconnecting});
}

void PackageDownloader::onFinished()
{
    if (!m_t.reply)
        return;
    const bool answered = m_t.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // A request that failed before any answer keeps the bytes it had.
    if (m_t.answer == Answer::Pending && (answered || m_t.reply->error() == QNetworkReply::NoError) && !judgeAnswer())
        return;
    if (m_t.answer == Answer::Append || m_t.answer == Answer::Whole) {
        onReadyRead();
        if (!m_t.reply)
            return; // ended on the way
    }
    std::optional<UpdateFailure> failure;
    if (m_t.overrun)
        failure = wrongLength();
    else if (!m_t.writeError.isEmpty())
        failure = UpdateFailure{UpdateFailure::Kind::Transfer, m_t.writeError, std::nullopt};
    else if (std::optional<TransportFailure> transport = transportFailure(*m_t.reply))
        failure = UpdateFailure{UpdateFailure::Kind::Transfer, QString(), transport};
    if (!failure && (m_t.answer == Answer::Append || m_t.answer == Answer::Whole)) {
        // A body that ends before the package's size has broken off, whatever the server announced.
        std::optional<TransportFailure> transport;
        if (sizeLimit() >= 0 && m_t.kept < sizeLimit())
            transport = TransportFailure{TransportFailure::Kind::RemoteHostClosed, {}};
        else if (sizeLimit() < 0)
            transport = shortBodyFailure(*m_t.reply, m_t.bodyBytes);
        if (transport)
            failure = UpdateFailure{UpdateFailure::Kind::Transfer, QString(), transport};
    }
    const bool mayResume = m_t.writeError.isEmpty() && !m_t.overrun && !timedOut(*m_t.reply);
    endReply();
    if (isCancelled()) {
        endTransfer();
        return;
    }
    if (!failure) {
        finishTransfer();
        return;
    }

    // A break after progress is resumed on its own, a few times, after a short growing pause;
    // from that break on, a server that cannot be reached is tried again, with pauses that
    // double, until the outage tolerance has passed. A break without progress, an answer that
    // brings none, a time-out (its silence has already been waited out), a disk that refused or
    // an answer longer than the package fails as before.
    const bool progressed = m_t.kept > m_t.mostKept;
    m_t.mostKept = std::max(m_t.mostKept, m_t.kept);
    if (mayResume && m_t.record) {
        if (progressed && m_t.resumes < maxAutomaticResumes) {
            ++m_t.resumes;
            m_t.outage.start();
            m_t.reconnects = 0;
            scheduleReconnect(resumePauseMs * m_t.resumes);
            return;
        }
        if (!progressed && !answered && m_t.outage.isValid() && failure->transport && noServer(*failure->transport)
            && m_t.outage.elapsed() < m_environment.downloadOutageToleranceMs) {
            ++m_t.reconnects;
            const qint64 pause = qint64(resumePauseMs) * m_t.resumes << std::min(m_t.reconnects, 16);
            scheduleReconnect(int(std::min<qint64>(pause, maxReconnectPauseMs)));
            return;
        }
    }
    if (m_t.overrun)
        m_t.record.reset(); // an answer that is not the package: the next attempt starts from nothing
    fail(*failure); // what can be resumed stays for the next download
}

void PackageDownloader::scheduleReconnect(int pauseMs)
{
    m_t.resumedShare = true;
    m_t.keptModified = m_t.file->fileTime(QFileDevice::FileModificationTime);
    reportProgress(true);
    m_t.resumeTimer->start(pauseMs);
}

void PackageDownloader::fail(const UpdateFailure &failure)
{
    const quint64 id = m_job.id;
    endTransfer();
    emit failed(id, failure);
}

void PackageDownloader::finishTransfer()
{
    const DownloadJob job = m_job;
    const QString partialPath = m_t.partialPath;
    // The digest is of the bytes as they were written; a file that may hold others is read back.
    if (m_t.hashing && (m_t.doubt || m_t.file->size() != m_digest.size()) && !rehashKeptFile())
        m_digest.reset();
    if (!isCancelled())
        emit verifying(job.id);
    const std::optional<QByteArray> digest = m_digest.finish();
    const bool matches = digest && sha256Matches(*digest, job.artifact.sha256);
    m_t.file->close();
    m_t.file.reset();
    if (isCancelled()) {
        endTransfer();
        return;
    }
    if (!matches) {
        // The next attempt starts from nothing.
        m_t.record.reset();
        PartialDownload::discard(updatesDir());
        QFile::remove(m_t.destination);
        endTransfer();
        emit failed(job.id, UpdateFailure{UpdateFailure::Kind::Verification, QString(), std::nullopt});
        return;
    }
    // Only a verified file takes the package's name.
    const QString destination = m_t.destination;
    QFile::remove(destination);
    QFile partial(partialPath);
    if (!partial.rename(destination)) {
        // Kept: the next download finds it complete and verifies it again.
        const QString error = partial.errorString();
        endTransfer();
        emit failed(job.id, UpdateFailure{UpdateFailure::Kind::CannotStore, error, std::nullopt});
        return;
    }
    m_t.record.reset();
    QFile::remove(PartialDownload::recordPath(updatesDir()));
    endTransfer();
    emit verified(job.id, destination);
}
