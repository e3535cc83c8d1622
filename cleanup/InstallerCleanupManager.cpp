#include "cleanup/InstallerCleanupManager.h"

#include "cleanup/CleanupPrompt.h"
#include "cleanup/InstallerDiscovery.h"
#include "cleanup/PendingCleanupRecord.h"
#include "core/Alert.h"
#include "core/AppConfig.h"
#include "core/ByteFormat.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

#include "platform/LogicOnly.h"

namespace {

QStringList namesOf(const QList<InstallerImage> &files)
{
    QStringList names;
    names.reserve(files.size());
    for (const InstallerImage &file : files)
        names.append(file.name);
    return names;
}

#ifndef Q_OS_MACOS
// Qt's freedesktop Trash retries with "<name>-NNNN" for as long as it cannot create the
// entry's "<name>.trashinfo", so a name too long for that file would never return from
// QFile::moveToTrash. Such a file is left where it is, like any other that cannot be moved.
bool trashCanRecord(const QString &name)
{
    constexpr qsizetype infoSuffix = sizeof("-0000.trashinfo") - 1;
    return QFile::encodeName(name).size() + infoSuffix <= NAME_MAX;
}

// Qt's freedesktop Trash moves a file below the working directory when it cannot set up the
// home Trash, and retries for ever when "Trash/info" takes no new file. So the home Trash is
// set up here as Qt would do it, and a file of our own must fit into "info" first; otherwise
// nothing is moved. Qt's folders are made only when the data home exists, as in a fresh account
// it may not.
QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

bool homeTrashTakesFiles()
{
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    QDir().mkpath(dataHome);
    const QString trash = homeTrash();
    if (QDir(dataHome).mkdir(QStringLiteral("Trash")))
        QFile::setPermissions(trash, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(trash).mkdir(QStringLiteral("files"));
    QDir(trash).mkdir(QStringLiteral("info"));
    if (!QFileInfo(trash + QStringLiteral("/files")).isDir() || !QFileInfo(trash + QStringLiteral("/info")).isDir())
        return false;
    QTemporaryFile probe(trash + QStringLiteral("/info/.quelmari-XXXXXX.trashinfo"));
    return probe.open();
}

// A name that is not UTF-8 has no QString that names it, so QFile::moveToTrash cannot reach
// it. Such a file goes into the home Trash by its bytes, the freedesktop way: the entry's
// ".trashinfo" is claimed first (O_EXCL), its Path carries the bytes percent-encoded, then the
// file is renamed in. A file on another file system stays where it is.
bool moveToHomeTrashByBytes(const QByteArray &path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const QByteArray trash = QFile::encodeName(homeTrash());
    const QByteArray info = "[Trash Info]\nPath=" + path.toPercentEncoding("/") + "\nDeletionDate="
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
    for (int n = 0; n < 1000; ++n) {
        const QByteArray entry = n == 0 ? name : name + '.' + QByteArray::number(n);
        const QByteArray infoPath = trash + "/info/" + entry + ".trashinfo";
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false; // a name too long for its entry, among others
        }
        const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
        ::close(fd);
        if (written && ::rename(path.constData(), QByteArray(trash + "/files/" + entry).constData()) == 0)
            return true;
        ::unlink(infoPath.constData());
        return false;
    }
    return false;
}
#endif

} // namespace

InstallerCleanupManager::InstallerCleanupManager(AlertPresenter &alerts, UserDefaults defaults)
    : InstallerCleanupManager(alerts, defaults, InstallerCleanupEnvironment::platform())
{
}

InstallerCleanupManager::InstallerCleanupManager(AlertPresenter &alerts, UserDefaults defaults,
                                                 InstallerCleanupEnvironment environment)
    : m_alerts(alerts), m_defaults(defaults), m_environment(std::move(environment))
{
}

void InstallerCleanupManager::checkAfterLaunch(QWidget *)
{
    if (const auto record = PendingCleanupRecord::consume(AppConfig::pendingCleanupFile())) {
        if (!record->dmgPath.isEmpty() && QFileInfo::exists(record->dmgPath)) {
            // The image that carried the update; Downloads waits for the next launch.
            handleCleanupPrompt({InstallerImage::atPath(record->dmgPath)},
                                QStringLiteral("已更新至 Quelmari Design v") + record->version,
                                QStringLiteral("更新已顺利完成，是否将下载的安装包移入废纸篓以释放磁盘空间？"), true);
            return;
        }
    }

    const QList<InstallerImage> found = findDownloadedInstallers();
    if (found.isEmpty())
        return;
    const QStringList kept = dismissedDownloadNames();
    QList<InstallerImage> offered;
    for (const InstallerImage &image : found)
        if (!kept.contains(image.name))
            offered.append(image);
    if (offered.isEmpty())
        return;
    handleCleanupPrompt(offered, QStringLiteral("检测到已下载的安装包"),
                        QStringLiteral("Quelmari Design 已正常运行，是否将「下载」文件夹中的旧安装包移入废纸篓？"), false);
}

void InstallerCleanupManager::manualCleanup(QWidget *)
{
    const QList<InstallerImage> found = findAllInstallers();
    if (found.isEmpty()) {
        m_alerts.run(AlertRequest::notice(
            QStringLiteral("没有需要清理的安装包"),
            QStringLiteral("下载文件夹与更新缓存中未发现 Quelmari Design 的 DMG 安装包。")));
        return;
    }
    handleCleanupPrompt(found, QStringLiteral("清理 Quelmari Design 安装包"),
                        QStringLiteral("检测到以下安装包，是否全部移入废纸篓？"), false);
}

bool InstallerCleanupManager::autoCleanEnabled() const
{
    return m_defaults.value(m_autoCleanKey, false).toBool();
}

void InstallerCleanupManager::setAutoCleanEnabled(bool enabled)
{
    m_defaults.setValue(m_autoCleanKey, enabled);
    m_defaults.sync();
}

QList<InstallerImage> InstallerCleanupManager::findDownloadedInstallers() const
{
    return InstallerDiscovery::listInstallerImages(PlatformPaths::downloadsDir(),
                                                   InstallerDiscovery::Folder::Downloads);
}

QList<InstallerImage> InstallerCleanupManager::findAllInstallers() const
{
    QList<InstallerImage> all = findDownloadedInstallers();
    all.append(InstallerDiscovery::listInstallerImages(AppConfig::updatesDir(),
                                                       InstallerDiscovery::Folder::UpdateCache));
    return all;
}

qint64 InstallerCleanupManager::totalSize(const QList<InstallerImage> &files)
{
    qint64 total = 0;
    for (const InstallerImage &file : files)
        total += InstallerDiscovery::sizeOf(file);
    return total;
}

void InstallerCleanupManager::handleCleanupPrompt(const QList<InstallerImage> &files, const QString &title,
                                                  const QString &detail, bool allowAutoClean)
{
    if (allowAutoClean && autoCleanEnabled()) {
        trashInstallers(files);
        return;
    }

    const QStringList names = namesOf(files);
    const AlertResponse answer = m_alerts.run(
        CleanupPrompt::request(title, detail, names, formatBytes(totalSize(files)), allowAutoClean));

    // The checkbox counts whichever button ended the prompt.
    if (allowAutoClean && answer.checkboxChecked)
        setAutoCleanEnabled(true);
    if (answer.response == AlertFirstButtonReturn)
        trashInstallers(files);
    else if (!allowAutoClean)
        addDismissedDownloadNames(names);
}

void InstallerCleanupManager::trashInstallers(const QList<InstallerImage> &files)
{
    // A mounted image cannot go to the Trash cleanly: every product volume goes first.
    detachMountedVolumes();
#ifndef Q_OS_MACOS
    if (!homeTrashTakesFiles())
        return; // a Trash that refuses every file: they all stay where they are
#endif
    for (const InstallerImage &file : files) {
#ifndef Q_OS_MACOS
        if (!file.nativePath.isEmpty()) {
            moveToHomeTrashByBytes(file.nativePath);
            continue;
        }
        if (!trashCanRecord(file.name))
            continue;
#endif
        QFile::moveToTrash(file.path); // a file that cannot be moved stays; the next one goes on
    }
}

void InstallerCleanupManager::detachMountedVolumes()
{
    const QString volumesDir = m_environment.volumesDir;
    if (volumesDir.isEmpty()) // not "the current directory"
        return;
    const QStringList entries = QDir(volumesDir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : entries) {
        if (!name.startsWith(AppConfig::appName(), Qt::CaseSensitive))
            continue;
        QProcess hdiutil;
        hdiutil.setStandardInputFile(QProcess::nullDevice());
        hdiutil.setStandardOutputFile(QProcess::nullDevice());
        hdiutil.setStandardErrorFile(QProcess::nullDevice());
        hdiutil.start(m_environment.hdiutilPath,
                      {QStringLiteral("detach"), volumesDir + QLatin1Char('/') + name, QStringLiteral("-quiet")});
        // Its exit status does not matter: a busy volume stays mounted and the images still go.
        if (!hdiutil.waitForStarted())
            continue;
        if (!hdiutil.waitForFinished(m_environment.detachTimeoutMs)) {
            hdiutil.kill(); // hung: the next volume and the Trash must not wait for ever
            hdiutil.waitForFinished();
        }
    }
}

QStringList InstallerCleanupManager::dismissedDownloadNames() const
{
    const QVariant stored = m_defaults.value(m_dismissedDownloadsKey);
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList();
    if (stored.typeId() != QMetaType::QVariantList)
        return {};
    QStringList names;
    for (const QVariant &item : stored.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {};
        names.append(item.toString());
    }
    return names;
}

void InstallerCleanupManager::addDismissedDownloadNames(const QStringList &names)
{
    QStringList kept;
    for (const QString &name : dismissedDownloadNames() + names)
        if (!kept.contains(name))
            kept.append(name);
    // Stored as a list of variants: the INI format reads a one-element string list back as a
    // plain string, which would forget the only kept name at the next launch.
    QVariantList stored;
    stored.reserve(kept.size());
    for (const QString &name : kept)
        stored.append(name);
    m_defaults.setValue(m_dismissedDownloadsKey, stored);
    m_defaults.sync();
}
