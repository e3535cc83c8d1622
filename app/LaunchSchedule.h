#pragma once

#include <QObject>
#include <functional>

// The tasks that follow launch: the installer cleanup check after 1.2 s and the silent
// update check after 3.0 s, or as soon as the cleanup check has ended when it is still running
// then (its prompt still open). Each holds the owner weakly and does nothing once it is gone.
namespace LaunchSchedule {

constexpr int cleanupDelayMs = 1200;
constexpr int updateDelayMs = 3000;
// After the update check of launch, the same silent check once a day while the application runs
// (AutoUpdater::startPeriodicChecks).
constexpr int periodicUpdateCheckMs = 24 * 60 * 60 * 1000;
// How long the window is up before this version counts as started (an update waits for it).
constexpr int launchConfirmDelayMs = 3000;

void schedule(QObject *owner, std::function<void()> cleanupCheck, std::function<void()> updateCheck);

} // namespace LaunchSchedule
