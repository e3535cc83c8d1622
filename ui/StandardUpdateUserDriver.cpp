#include "ui/StandardUpdateUserDriver.h"

#include "core/Alert.h"
#include "ui/UpdateProgressWindowController.h"
#include "ui/UpdateTexts.h"

#include <QWidget>

#include <algorithm>

StandardUpdateUserDriver::StandardUpdateUserDriver(AlertPresenter &alerts) : m_alerts(alerts)
{
}

StandardUpdateUserDriver::~StandardUpdateUserDriver() = default;

UpdateUserDriver::Choice StandardUpdateUserDriver::showCheckOutcome(const UpdateCheckDecision &decision,
                                                                    const QString &currentVersion)
{
    const std::optional<AlertRequest> alert = UpdateTexts::checkAlert(decision, currentVersion);
    if (!alert)
        return Choice::Later;
    const AlertResponse answer = m_alerts.run(*alert);
    const bool offer = decision.outcome == UpdateCheckDecision::Outcome::Offer
        || decision.outcome == UpdateCheckDecision::Outcome::CompulsoryOffer;
    if (!offer)
        return Choice::Later;
    // The buttons in order: "立即更新", "下次再说", "跳过此版本".
    if (answer.response == AlertFirstButtonReturn)
        return Choice::Install;
    if (answer.response == AlertThirdButtonReturn)
        return Choice::Skip;
    return Choice::Later;
}

void StandardUpdateUserDriver::showFailedInstall(const FailedInstall &failure, const QString &runningVersion,
                                                 bool packageRemoved)
{
    m_alerts.run(UpdateTexts::failedInstallNotice(failure, runningVersion, packageRemoved));
}

void StandardUpdateUserDriver::showDownloadStarted(const QString &version, const QString &fileName)
{
    // A panel of its own: the last one's changes still on their way never reach this one.
    m_panel = std::make_unique<UpdateProgressWindowController>(applicationMainWindow());
    m_version = version;
    m_fileName = fileName;
    m_panel->showWindow();
    m_untilTold.reset();
    m_panel->update(UpdateTexts::downloadingStatus(version), 0.0, fileName);
}

void StandardUpdateUserDriver::showDownloadProgress(const DownloadProgress &progress)
{
    if (!m_panel)
        return;
    const double percent =
        std::min(100.0, double(progress.received) / double(std::max<qint64>(progress.total, 1)) * 100.0);
    m_panel->update(progress.reconnecting ? UpdateTexts::reconnectingStatus() : UpdateTexts::downloadingStatus(m_version),
                    percent, UpdateTexts::progressDetail(progress));
}

void StandardUpdateUserDriver::showVerifying()
{
    if (m_panel)
        m_panel->update(UpdateTexts::verifyingStatus(), std::nullopt, m_fileName);
}

void StandardUpdateUserDriver::showPreparingInstall()
{
    if (m_panel)
        m_panel->update(UpdateTexts::preparingInstallStatus(), std::nullopt, UpdateTexts::preparingInstallDetail());
}

void StandardUpdateUserDriver::showPreparingProgress(qint64 done, qint64 total)
{
    // The same words as the preparation, with a bar that fills as the new bundle is built.
    if (m_panel)
        m_panel->update(UpdateTexts::preparingInstallStatus(),
                        std::min(100.0, double(std::max<qint64>(done, 0)) / double(std::max<qint64>(total, 1)) * 100.0),
                        UpdateTexts::preparingInstallDetail());
}

void StandardUpdateUserDriver::showReadyToInstall()
{
    // The panel goes with the process, showing its last state: a change still held back for the
    // next frame would never be seen.
    if (m_panel)
        m_panel->flush();
}

void StandardUpdateUserDriver::showUpdateError(const UpdateFailure &failure)
{
    m_alerts.run(UpdateTexts::failureAlert(failure));
    m_untilTold.reset();
}

void StandardUpdateUserDriver::dismiss()
{
    if (!m_panel)
        return;
    if (m_panel->window()->isVisible())
        m_untilTold = std::make_unique<QEventLoopLocker>();
    m_panel->close();
}
