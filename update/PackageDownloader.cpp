#include "update/PackageDownloader.h"

#include "cleanup/PendingCleanupRecord.h"
#include "core/AppConfig.h"
#include "core/Versions.h"
#include "platform/Bundle.h"
#include "platform/PlatformPaths.h"
#include "update/ApplyScript.h"
#include "update/InstallPaths.h"
#include "update/PackageDigest.h"
#include "update/TransportFailure.h"
#include "update/UpdateProgressWindowController.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTemporaryFile>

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

} // namespace

PackageDownloader::PackageDownloader(QObject *parent) : QObject(parent)
{
}

PackageDownloader::~PackageDownloader()
{
    endTransfer();
}

bool PackageDownloader::isCancelled() const
{
    return m_job.cancelled && m_job.cancelled->load();
}

void PackageDownloader::start(const DownloadJob &job)
{
    endTransfer();
    m_job = job;
    if (isCancelled())
        return;

    // A fresh manager per download, as an ephemeral session: nothing is shared with the last one.
    m_network = new QNetworkAccessManager(this);
    m_network->setCookieJar(new NoCookieJar(m_network));
    m_network->setCache(nullptr);

    m_file = std::make_unique<QTemporaryFile>(AppConfig::updatesDir() + QStringLiteral("/.download-XXXXXX"));
    if (!m_file->open()) {
        // The updates folder cannot take the package: there is no point in fetching it.
        const QString error = m_file->errorString();
        endTransfer();
        emit failed(m_job.id, QStringLiteral("保存更新包失败"), error);
        return;
    }

    QNetworkRequest request(m_job.url);
    request.setTransferTimeout(idleTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(readBufferBytes); // a slow disk holds the transfer back instead of memory growing
    // Progress is reported from each chunk written: Qt's own progress signal is rate-limited
    // and can hold back the last count before a pause.
    connect(m_reply, &QNetworkReply::readyRead, this, &PackageDownloader::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PackageDownloader::onFinished);
}

void PackageDownloader::cancel(quint64 jobId)
{
    if (jobId == m_job.id)
        endTransfer();
}

void PackageDownloader::endTransfer()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_network) {
        m_network->deleteLater();
        m_network = nullptr;
    }
    m_file.reset(); // removes the partial file
    m_written = 0;
    m_writeError.clear();
}

void PackageDownloader::onReadyRead()
{
    if (!m_reply || !m_file)
        return;
    const qint64 before = m_written;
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
                m_reply->abort();
                return;
            }
            done += written;
        }
        m_written += chunk.size();
    }
    if (m_written != before) {
        const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
        onProgress(m_written, announced.isValid() ? announced.toLongLong() : -1);
    }
}

void PackageDownloader::onProgress(qint64 written, qint64 expected)
{
    if (isCancelled() || !m_job.progress)
        return;
    if (expected <= 0)
        expected = m_job.artifact.size;
    const double percent = std::min(100.0, double(written) / double(std::max<qint64>(expected, 1)) * 100.0);
    m_job.progress->update(downloadStatus(m_job.version), percent,
                           formatBytes(written) + QStringLiteral(" / ") + formatBytes(expected));
}

void PackageDownloader::onFinished()
{
    if (!m_reply)
        return;
    onReadyRead();
    const std::optional<QString> failure = m_writeError.isEmpty() ? transportFailure(*m_reply) : m_writeError;
    const DownloadJob job = m_job;
    std::unique_ptr<QTemporaryFile> download = std::move(m_file);
    endTransfer();
    if (isCancelled())
        return;
    if (failure) {
        emit failed(job.id, QStringLiteral("下载更新失败"), *failure);
        return;
    }
    // Whatever status the server answered with, the body is the package; the digest judges it.
    storeVerifyAndPrepare(job, *download);
}

void PackageDownloader::storeVerifyAndPrepare(const DownloadJob &job, QTemporaryFile &download)
{
    const QString &filename = job.artifact.filename;
    // Refused before anything in the updates folder is removed or replaced.
    const std::optional<QString> name = packageFileName(filename);
    if (!name) {
        emit failed(job.id, QStringLiteral("保存更新包失败"),
                    QStringLiteral("版本清单中的文件名无效：") + filename);
        return;
    }
    const QString destination = AppConfig::updatesDir() + u'/' + *name;
    QFile::remove(destination);
    if (!download.flush() || !download.rename(destination)) {
        emit failed(job.id, QStringLiteral("保存更新包失败"), download.errorString());
        return;
    }
    download.setAutoRemove(false);
    download.close();

    if (job.progress)
        job.progress->update(QStringLiteral("正在校验安装包完整性 (SHA-256)…"), std::nullopt, filename);
    const bool verified = verifySha256(destination, job.artifact.sha256, job.cancelled.get());
    if (isCancelled() || !verified) {
        QFile::remove(destination);
        if (!isCancelled())
            emit failed(job.id, QStringLiteral("安装包校验未通过"),
                        QStringLiteral("SHA-256 哈希不匹配，已自动丢弃该更新包，请稍后重试。"));
        return;
    }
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
