#pragma once

#include "update/UpdateUserDriver.h"

#include <QEventLoopLocker>

#include <memory>

class AlertPresenter;
class UpdateProgressWindowController;

// The update service's driver in the application: each download gets a progress panel of its
// own, every question and notice goes through the application's one alert presenter, and the
// words come from UpdateTexts. Main thread only, like every call of the interface.
class StandardUpdateUserDriver final : public UpdateUserDriver
{
public:
    // alerts is the application's (not owned) and outlives the driver.
    explicit StandardUpdateUserDriver(AlertPresenter &alerts);
    ~StandardUpdateUserDriver() override;

    Choice showCheckOutcome(const UpdateCheckDecision &decision, const QString &currentVersion) override;
    void showFailedInstall(const FailedInstall &failure, const QString &runningVersion, bool packageRemoved) override;
    void showDownloadStarted(const QString &version, const QString &fileName) override;
    void showDownloadProgress(const DownloadProgress &progress) override;
    void showVerifying() override;
    void showPreparingInstall() override;
    void showPreparingProgress(qint64 done, qint64 total) override;
    void showReadyToInstall() override;
    void showUpdateError(const UpdateFailure &failure) override;
    void dismiss() override;

    // The panel of the latest download; nothing before the first.
    UpdateProgressWindowController *progressController() const { return m_panel.get(); }

private:
    AlertPresenter &m_alerts;
    std::unique_ptr<UpdateProgressWindowController> m_panel;
    // From dismiss() until the failure it is followed by has been told, or a new panel is up: with
    // the main window closed, the application does not end between the two.
    std::unique_ptr<QEventLoopLocker> m_untilTold;
    QString m_version;  // of the download shown
    QString m_fileName; // as the manifest writes it
};
