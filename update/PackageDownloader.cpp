#include "update/PackageDownloader.h"

#include "cleanup/PendingCleanupRecord.h"
#include "core/AppConfig.h"
#include "core/ByteFormat.h"
#include "platform/Bundle.h"
#include "platform/PlatformPaths.h"
#include "update/ApplyScript.h"
#include "update/InstallPaths.h"
#include "update/PackageDigest.h"
#include "update/TransportFailure.h"
#include "ui/UpdateProgressWindowController.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int idleTimeoutMs = 60'000;
constexpr qint64 readChunkBytes = 1024 * 1024;
constexpr qint64 readBufferBytes = 8 * 1024 * 1024;

// Nothing of a package download is kept: no cache (the manager has none) and no cookies.
class NoCookieJar final : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QString downloadStatus(const QString &version)
{
    return QStringLiteral("正在下载 v") + version + QStringLiteral("…");
}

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

} // namespace

PackageDownloader::PackageDownloader(QObject *parent) : QObject(parent)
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
    if (m_record && m_record->length > 0)
        return m_record->length;
    return m_job.artifact.size > 0 ? m_job.artifact.size : -1;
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
        emit failed(m_job.id, QStringLiteral("保存更新包失败"), QStringLiteral("版本清单中的文件名无效：") + filename);
        return;
    }
    m_destination = AppConfig::updatesDir() + u'/' + *name;
    // An empty digest refuses every package: there is nothing to compute it for.
    m_hashing = !job.artifact.sha256.isEmpty();

    // Bytes kept from a transfer of this very artifact are resumed; any other artifact's go.
    m_record = PartialDownload::read();
    if (!m_record || !m_record->isFor(job.artifact.url, job.artifact.sha256, job.artifact.size)) {
        m_record.reset();
        PartialDownload::discard();
    }
    m_file = std::make_unique<QFile>(PartialDownload::dataPath());
    if (!m_file->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        // The updates folder cannot take the package: there is no point in fetching it.
        const QString error = m_file->errorString();
        m_file.reset();
        m_record.reset();
        emit failed(m_job.id, QStringLiteral("保存更新包失败"), error);
        return;
    }
    if (m_record) {
        // Written by another process, or before: read back once rather than trusted.
        const qint64 known = knownTotal();
        if ((known > 0 && m_file->size() > known) || !rehashKeptFile()) {
            if (isCancelled()) {
                endTransfer();
                return;
            }
            dropKeptBytes();
        }
    } else {
        dropKeptBytes();
    }
    m_mostKept = m_kept;
    m_resumedShare = m_kept > 0;

    // A fresh manager per download, as an ephemeral session: nothing is shared with the last one.
    m_network = new QNetworkAccessManager(this);
    m_network->setCookieJar(new NoCookieJar(m_network));
    m_network->setCache(nullptr);
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setSingleShot(true);
    connect(m_resumeTimer, &QTimer::timeout, this, [this] {
        if (isCancelled() || !m_file)
            return;
        // On any doubt (a short write, or the file changed since the break) the digest is taken
        // again from the file itself.
        const QFileInfo kept(m_file->fileName());
        if ((m_doubt || kept.size() != m_kept || kept.lastModified() != m_keptModified) && !rehashKeptFile()) {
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
    m_kept = m_file->size();
    m_doubt = false;
    return !m_hashing || m_digest.addFile(m_file->fileName(), m_kept, m_job.cancelled.get());
}

void PackageDownloader::dropKeptBytes()
{
    // A new file rather than one truncated to nothing: ext4 writes a file truncated to zero out
    // to disk when it is closed (its guard for replace-by-truncate), a second per GiB.
    if (m_file->size() > 0) {
        m_file->close();
        m_file->remove();
        m_file->open(QIODevice::ReadWrite | QIODevice::Unbuffered); // a failure shows as a failed write
    }
    m_file->seek(0);
    m_digest.reset();
    m_kept = 0;
    m_doubt = false;
    m_record.reset();
    QFile::remove(PartialDownload::recordPath());
}

void PackageDownloader::sendRequest()
{
    QNetworkRequest request(m_job.url);
    request.setTransferTimeout(idleTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Ranges count the bytes as stored: no content coding.
    request.setRawHeader("Accept-Encoding", "identity");
    m_ranged = m_kept > 0 && m_record && !m_plainOnly;
    if (m_ranged) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_kept) + '-');
        if (const QByteArray validator = m_record->validator(); !validator.isEmpty())
            request.setRawHeader("If-Range", validator);
    }
    m_keptBefore = m_kept;
    m_bodyBytes = 0;
    m_answer = Answer::Pending;
    m_total = m_ranged ? knownTotal() : -1;
    m_writeError.clear();

    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(readBufferBytes); // a slow disk holds the transfer back instead of memory growing
    // Progress is reported from each chunk written: Qt's own progress signal is rate-limited
    // and can hold back the last count before a pause.
    connect(m_reply, &QNetworkReply::readyRead, this, &PackageDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PackageDownloader::onFinished);
    if (m_kept > 0)
        reportProgress(downloadStatus(m_job.version)); // the panel starts at the resumed share
}

bool PackageDownloader::judgeAnswer()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 announced = length.isValid() ? length.toLongLong() : -1;
    if (m_ranged && status == 206) {
        const std::optional<ContentRange> range = parseContentRange(m_reply->rawHeader("Content-Range"));
        const qint64 known = knownTotal();
        if (range && range->first == m_kept && range->last == range->total - 1 && (known <= 0 || range->total == known)
            && (announced < 0 || announced == range->total - m_kept)) {
            m_answer = Answer::Append;
            m_total = range->total;
            m_file->seek(m_kept);
            return true;
        }
    } else if (m_ranged && status == 416) {
        if (m_kept == knownTotal()) {
            m_answer = Answer::Complete;
            endReply();
            finishTransfer();
            return false;
        }
    } else {
        // The whole body from its first byte: a plain request's answer, or a 200 to a range
        // request (the server ignored it, or If-Range found the package changed). The body is
        // the package whatever the status; the digest judges it.
        const bool resumedBefore = m_kept > 0;
        dropKeptBytes();
        m_answer = Answer::Whole;
        m_total = announced;
        if (resumedBefore)
            m_resumedShare = false;
        if (status == 200) {
            // Recorded before the first byte is written: a kill at any moment leaves a partial
            // file that can be resumed.
            PartialDownload record{m_job.artifact.url, m_job.artifact.sha256, m_job.artifact.size, announced,
                                   strongEntityTag(m_reply->rawHeader("ETag")), m_reply->rawHeader("Last-Modified").trimmed()};
            if (record.write())
                m_record = record;
        }
        return true;
    }
    // An answer that does not fit what was asked: one plain request for the whole package.
    endReply();
    dropKeptBytes();
    m_plainOnly = true;
    sendRequest();
    return false;
}

void PackageDownloader::endReply()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

void PackageDownloader::cancel(quint64 jobId)
{
    if (jobId == m_job.id)
        endTransfer();
}

void PackageDownloader::keepOrDiscardPartial()
{
    if (!m_file)
        return;
    m_file->close();
    m_file.reset();
    // Only bytes that can be resumed stay.
    if (!m_record || m_kept == 0)
        PartialDownload::discard();
}

void PackageDownloader::endTransfer()
{
    if (m_resumeTimer) {
        m_resumeTimer->deleteLater();
        m_resumeTimer = nullptr;
    }
    endReply();
    if (m_network) {
        m_network->deleteLater();
        m_network = nullptr;
    }
    keepOrDiscardPartial();
    m_digest.reset();
    m_record.reset();
    m_kept = m_keptBefore = m_mostKept = 0;
    m_doubt = m_ranged = m_plainOnly = m_resumedShare = false;
    m_resumes = 0;
    m_answer = Answer::Pending;
    m_bodyBytes = 0;
    m_total = -1;
    m_writeError.clear();
}

void PackageDownloader::onReadyRead()
{
    if (!m_reply || !m_file)
        return;
    if (m_answer == Answer::Pending && !judgeAnswer())
        return;
    const qint64 before = m_bodyBytes;
    while (m_reply->bytesAvailable() > 0) {
        const QByteArray chunk = m_reply->read(readChunkBytes);
        if (chunk.isEmpty())
            break;
        // A short write is tried again for the rest, so that the error that stopped it (a full
        // disk, a file-size limit) is the one reported; it fails the transfer like a lost
        // connection does.
        for (qsizetype done = 0; done < chunk.size();) {
            const qint64 written = m_file->write(chunk.constData() + done, chunk.size() - done);
            if (written <= 0) {
                m_writeError = m_file->errorString();
                // What did reach the file is kept, and hashed, like every other written byte.
                if (done > 0) {
                    if (m_hashing)
                        m_digest.add(chunk.first(done));
                    m_kept += done;
                    m_bodyBytes += done;
                }
                m_reply->abort();
                return;
            }
            done += written;
        }
        if (m_hashing)
            m_digest.add(chunk); // the very buffer that was written
        m_kept += chunk.size();
        m_bodyBytes += chunk.size();
    }
    if (m_bodyBytes != before)
        reportProgress(downloadStatus(m_job.version));
}

void PackageDownloader::reportProgress(const QString &status)
{
    if (isCancelled() || !m_job.progress)
        return;
    const qint64 expected = m_total > 0 ? m_total : m_job.artifact.size;
    const double percent = std::min(100.0, double(m_kept) / double(std::max<qint64>(expected, 1)) * 100.0);
    // After a resume the count is of the whole package, with what an earlier transfer kept.
    const QString count = formatBytes(m_kept) + QStringLiteral(" / ") + formatBytes(expected);
    m_job.progress->update(status, percent, m_resumedShare ? QStringLiteral("已下载 ") + count : count);
}

void PackageDownloader::onFinished()
{
    if (!m_reply)
        return;
    const bool answered = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // A request that failed before any answer keeps the bytes it had.
    if (m_answer == Answer::Pending && (answered || m_reply->error() == QNetworkReply::NoError) && !judgeAnswer())
        return;
    if (m_answer == Answer::Append || m_answer == Answer::Whole) {
        onReadyRead();
        if (!m_reply)
            return; // ended on the way
    }
    std::optional<QString> failure = m_writeError.isEmpty() ? transportFailure(*m_reply) : m_writeError;
    if (!failure && (m_answer == Answer::Append || m_answer == Answer::Whole))
        failure = shortBodyFailure(*m_reply, m_bodyBytes);
    const bool mayResume = m_writeError.isEmpty() && !timedOut(*m_reply);
    endReply();
    if (isCancelled()) {
        endTransfer();
        return;
    }
    if (!failure) {
        finishTransfer();
        return;
    }

    // A break after progress is resumed on its own, a few times, after a short growing pause.
    // One without progress, a time-out (its silence has already been waited out) or a disk
    // that refused fails as before.
    const bool progressed = m_kept > m_mostKept;
    m_mostKept = std::max(m_mostKept, m_kept);
    if (progressed && mayResume && m_record && m_resumes < maxAutomaticResumes) {
        ++m_resumes;
        m_resumedShare = true;
        m_keptModified = QFileInfo(m_file->fileName()).lastModified();
        reportProgress(QStringLiteral("网络连接中断，正在重新连接…"));
        m_resumeTimer->start(resumePauseMs * m_resumes);
        return;
    }
    const quint64 id = m_job.id;
    endTransfer(); // what can be resumed stays for the next download
    emit failed(id, QStringLiteral("下载更新失败"), *failure);
}

void PackageDownloader::finishTransfer()
{
    const DownloadJob job = m_job;
    const QString partialPath = m_file->fileName();
    // The digest is of the bytes as they were written; a file that may hold others is read back.
    if (m_hashing && (m_doubt || QFileInfo(partialPath).size() != m_digest.size()) && !rehashKeptFile())
        m_digest.reset();
    if (job.progress)
        job.progress->update(QStringLiteral("正在校验安装包完整性 (SHA-256)…"), std::nullopt, job.artifact.filename);
    const std::optional<QByteArray> digest = m_digest.finish();
    const bool verified = digest && sha256Matches(*digest, job.artifact.sha256);
    m_file->close();
    m_file.reset();
    if (isCancelled()) {
        endTransfer();
        return;
    }
    if (!verified) {
        // The next attempt starts from nothing.
        m_record.reset();
        PartialDownload::discard();
        QFile::remove(m_destination);
        endTransfer();
        emit failed(job.id, QStringLiteral("安装包校验未通过"),
                    QStringLiteral("SHA-256 哈希不匹配，已自动丢弃该更新包，请稍后重试。"));
        return;
    }
    // Only a verified file takes the package's name.
    const QString destination = m_destination;
    QFile::remove(destination);
    QFile partial(partialPath);
    if (!partial.rename(destination)) {
        // Kept: the next download finds it complete and verifies it again.
        const QString error = partial.errorString();
        endTransfer();
        emit failed(job.id, QStringLiteral("保存更新包失败"), error);
        return;
    }
    m_record.reset();
    QFile::remove(PartialDownload::recordPath());
    endTransfer();
    prepareInstallation(job, destination);
}

void PackageDownloader::prepareInstallation(const DownloadJob &job, const QString &destination)
{
    if (job.progress)
        job.progress->update(QStringLiteral("校验通过，正在准备安装并重启…"), std::nullopt, QStringLiteral("请稍候"));

    // The record exists before the script can run; a failure to write it is not reported.
    const QString target = installTargetPath(Bundle::bundlePath(), PlatformPaths::fallbackInstallPath());
    PendingCleanupRecord{destination, job.version, QStringLiteral("auto_update")}.write(AppConfig::pendingCleanupFile());

    const QString scriptPath = AppConfig::applyScriptFile();
    QSaveFile script(scriptPath);
    const QByteArray text = applyScriptText(QCoreApplication::applicationPid(), destination, target).toUtf8();
    if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size() || !script.commit()) {
        emit failed(job.id, QStringLiteral("启动安装器失败"), script.errorString());
        return;
    }
    QFile written(scriptPath);
    if (!written.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                | QFileDevice::ExeOther)) {
        emit failed(job.id, QStringLiteral("启动安装器失败"), written.errorString());
        return;
    }
    installExchangeHelper(PlatformPaths::exchangeHelperPath(), AppConfig::exchangeHelperFile());
    emit readyToInstall(job.id, scriptPath);
}
