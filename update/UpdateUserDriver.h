#pragma once

#include "update/UpdateFacts.h"

#include <QString>

struct FailedInstall;
struct UpdateCheckDecision;

// Everything the update service (AutoUpdater) shows and asks goes through one driver. The service
// decides; the driver words and shows: the standard one (ui/StandardUpdateUserDriver) owns the
// progress panel and the alerts and holds every text of the update service, tests record.
//
// Threads: every call comes on the main thread, from the service's main-thread side; the download
// worker never calls the driver. The calls that ask block until answered; none of the others may
// block for long or spin an event loop of its own.
//
// Order, for one check:
//   showCheckOutcome (only when the decision has something to show), then, when the answer was
//   Install, the download's calls below.
// For one download (a newer download first ends the running one with dismiss(); the old one says
// nothing more):
//   showDownloadStarted
//   showDownloadProgress ...        any number, also none; counts may go back after a restart from nothing
//   showVerifying                   the transfer is complete, the digest is finished
//   showPreparingInstall            verified; the apply script is being written
//   showPreparingProgress ...       only on the delta road: the new bundle being built, any number
//   showReadyToInstall              the installer has started; the application ends right after it returns
// On the delta road (AutoUpdater) the download's calls are first those of the delta; when that
// road fails, showDownloadProgress goes on with the full package's counts from nothing, in the
// same panel, and its calls follow as above, with nothing said of the delta.
// or, at any point after showDownloadStarted, dismiss() and then showUpdateError(). An invalid
// address is refused with showUpdateError() alone, before anything is started or dismissed.
// At launch, at most once: showFailedInstall.
class UpdateUserDriver
{
public:
    enum class Choice {
        Install, // download and install now
        Later,   // nothing now; also the answer to every notice
        Skip,    // do not offer this version in silent checks again
    };

    virtual ~UpdateUserDriver() = default;

    // A check's outcome that has something to show: a notice (a failure, already up to date) or
    // an offer. Blocks until answered. Only an offer's answer means anything.
    virtual Choice showCheckOutcome(const UpdateCheckDecision &decision, const QString &currentVersion) = 0;
    // The last update could not be installed; packageRemoved: its package is deleted. Blocks until answered.
    virtual void showFailedInstall(const FailedInstall &failure, const QString &runningVersion, bool packageRemoved) = 0;

    // A download of version (as offered, without a "v") begins; fileName is the manifest's as written.
    virtual void showDownloadStarted(const QString &version, const QString &fileName) = 0;
    virtual void showDownloadProgress(const DownloadProgress &progress) = 0;
    virtual void showVerifying() = 0;
    virtual void showPreparingInstall() = 0;
    // Bytes of the new bundle built from a delta so far, out of its total.
    virtual void showPreparingProgress(qint64 done, qint64 total)
    {
        Q_UNUSED(done);
        Q_UNUSED(total);
    }
    // The last state before the application quits: shown now, since no later frame will come.
    virtual void showReadyToInstall() = 0;

    // A download, or the start of its installation, failed. Blocks until answered.
    virtual void showUpdateError(const UpdateFailure &failure) = 0;
    // Ends what a download shows (its panel closes); nothing when nothing is shown.
    virtual void dismiss() = 0;
};
