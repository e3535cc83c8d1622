#include "cleanup/InstallerCleanupManager.h"

#include "cleanup/CleanupPrompt.h"
#include "cleanup/InstallerDiscovery.h"
#include "cleanup/PendingCleanupRecord.h"
#include "core/Alert.h"
#include "core/AppConfig.h"
#include "core/ByteFormat.h"
#include "platform/DiskImages.h"
#include "platform/Trash.h"

#include <QDir>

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

} // namespace

InstallerCleanupManager::InstallerCleanupManager(AlertPresenter &alerts, UserDefaults defaults,
                                                 InstallerCleanupEnvironment environment)
    : m_alerts(alerts), m_defaults(defaults), m_environment(std::move(environment))
{
}

void InstallerCleanupManager::checkAfterLaunch(QWidget *)
{
    if (const auto record = PendingCleanupRecord::consume(m_environment.pendingCleanupFile())) {
        // Only a package of the update cache; a record naming anything else goes as if absent.
        if (const auto package = record->packageIn(m_environment.updatesDir())) {
            // The image that carried the update; Downloads waits for the next launch.
            handleCleanupPrompt({InstallerImage::atPath(*package)},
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
    return InstallerDiscovery::listInstallerImages(m_environment.downloadsDir(),
                                                   InstallerDiscovery::Folder::Downloads);
}

QList<InstallerImage> InstallerCleanupManager::findAllInstallers() const
{
    QList<InstallerImage> all = findDownloadedInstallers();
    all.append(InstallerDiscovery::listInstallerImages(m_environment.updatesDir(),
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
    if (!Trash::prepare())
        return; // a Trash that refuses every file: they all stay where they are
    for (const InstallerImage &file : files)
        Trash::moveToTrash(file.path, file.nativePath); // a file that cannot be moved stays; the next one goes on
}

void InstallerCleanupManager::detachMountedVolumes()
{
    const QString volumesDir = m_environment.volumesDir;
    if (volumesDir.isEmpty()) // not "the current directory"
        return;
    const QStringList entries = QDir(volumesDir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // A busy volume stays mounted and the images still go; a hung detach is ended after its time.
    for (const QString &name : entries)
        if (name.startsWith(AppConfig::appName(), Qt::CaseSensitive))
            DiskImages::detach(m_environment.hdiutilPath, volumesDir + QLatin1Char('/') + name,
                               m_environment.detachTimeoutMs);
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
