#pragma once

#include "core/Alert.h"
#include "update/UpdateCheckDecision.h"
#include "update/UpdateFacts.h"

#include <QString>
#include <optional>

struct FailedInstall;
struct ReleaseManifest;

// Every word the update service shows, in one place: its alerts and its progress panel. Pure
// functions of the facts the service reports; the standard user driver shows what they return.
namespace UpdateTexts {

// The check.
// The informative text of both offers. manifest.macos must be present.
QString offerText(const QString &currentVersion, const ReleaseManifest &manifest);
// The alert of a decision; nothing for Outcome::Nothing.
std::optional<AlertRequest> checkAlert(const UpdateCheckDecision &decision, const QString &currentVersion);
// What a transfer that failed without an answer says, as a system would (Qt's own texts are English).
QString transportFailure(const TransportFailure &failure);

// The launch after an install that failed: "更新未能安装", what failed and that runningVersion was kept.
AlertRequest failedInstallNotice(const FailedInstall &failure, const QString &runningVersion, bool packageRemoved);

// A download, or the start of its installation, that failed.
AlertRequest failureAlert(const UpdateFailure &failure);

// The progress panel.
QString panelTitle();
QString panelInitialStatus(); // before the first change
QString downloadingStatus(const QString &version);
QString reconnectingStatus();
// "received / total", after a resume "已下载 received / total".
QString progressDetail(const DownloadProgress &progress);
QString verifyingStatus();
QString preparingInstallStatus();
QString preparingInstallDetail();

} // namespace UpdateTexts
