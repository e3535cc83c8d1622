#pragma once

#include "cleanup/InstallerCleanupEnvironment.h"
#include "cleanup/InstallerImage.h"
#include "platform/UserDefaults.h"

#include <QList>
#include <QString>
#include <QStringList>

class AlertPresenter;
class QWidget;

// Keeps the product's installer disk images from piling up: offers them for the Trash after an
// update, at launch and on demand. Nothing is ever deleted outright; every failure is silent.
// Main thread only; each call runs to its end, the modal prompt and the hdiutil runs included.
class InstallerCleanupManager
{
public:
    InstallerCleanupManager(AlertPresenter &alerts, UserDefaults defaults, InstallerCleanupEnvironment environment);

    // Once per launch: the image an update left behind, else the Downloads images not kept.
    // parentWindow is not used: the prompt is application-modal.
    void checkAfterLaunch(QWidget *parentWindow);
    // From the menu: every image in Downloads and in the update cache.
    void manualCleanup(QWidget *parentWindow);

    // Images left by an update go to the Trash without asking. Off until the update prompt's
    // checkbox is left ticked; nothing turns it off again.
    bool autoCleanEnabled() const;
    void setAutoCleanEnabled(bool enabled);

    // Discovery. They only look, keep no state and never fail: what cannot be listed is empty.
    // Downloads is read afresh on each call.
    QList<InstallerImage> findDownloadedInstallers() const;
    // Downloads images first, then those of the update cache; no duplicates are removed.
    QList<InstallerImage> findAllInstallers() const;
    static qint64 totalSize(const QList<InstallerImage> &files);

private:
    void handleCleanupPrompt(const QList<InstallerImage> &files, const QString &title, const QString &detail,
                             bool allowAutoClean);
    void trashInstallers(const QList<InstallerImage> &files);
    void detachMountedVolumes();

    // Names the user chose to keep; a stored value that is not a list of texts reads as none.
    QStringList dismissedDownloadNames() const;
    void addDismissedDownloadNames(const QStringList &names);

    AlertPresenter &m_alerts;
    UserDefaults m_defaults;
    const InstallerCleanupEnvironment m_environment;
    const QString m_autoCleanKey = QStringLiteral("quelmari.autoCleanInstaller");
    const QString m_dismissedDownloadsKey = QStringLiteral("quelmari.dismissedDownloadDmgs");
};
