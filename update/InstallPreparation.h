#pragma once

#include "update/UpdateEnvironment.h"

#include <QString>
#include <QtGlobal>

// The stage after a verified package: everything the apply script needs before it can start.
// In this order: a check that the target's folder can be written (or made), the pending cleanup
// record (before the script can run; a failure to write it is not reported), the package in a
// folder of its own beside the script (a hard link, else a copy; mode 0700, made by mkdtemp),
// the apply script (written whole, mode 0755), and the copy of the exchange helper beside it
// (without it the script swaps with two renames); none of them is written through a link
// planted at its name. A path the script cannot hold fails before anything is written. Runs on
// the update worker thread.
namespace InstallPreparation {

struct Result
{
    QString scriptPath;      // the executable apply script; empty when it could not be put in place
    QString error;           // the system's description of what failed, when scriptPath is empty
    QString unwritableFolder; // set instead when the target's folder cannot be written or made

    bool succeeded() const { return !scriptPath.isEmpty(); }
};

// packagePath is the verified package in the updates folder, version the one it carries, sha256
// its digest as verified (64 hex digits), oldPid the process the script waits for.
Result prepare(const UpdateEnvironment &environment, const QString &packagePath, const QString &version,
               const QString &sha256, qint64 oldPid);

// The same stage for a bundle already built from a delta (DeltaInstall): builtBundle is new.app in
// its staging folder beside the target, deltaPath the verified delta in the updates folder (the
// pending record names it). No package folder is made; the script swaps builtBundle in. The
// staging folder is removed when the script cannot be put in place.
// treeDigest is the built bundle's (64 hex digits), which the script checks again.
Result prepareBuilt(const UpdateEnvironment &environment, const QString &deltaPath, const QString &builtBundle,
                    const QString &treeDigest, const QString &version, qint64 oldPid);

// The mark the apply script leaves beside itself once the new bundle is staged and checked: the
// old version quits on it (a stale one is removed before the script is written).
QString stagedMark(const QString &scriptPath);

// The folder in which target would be made: its parent, or the nearest ancestor that exists when
// the parent does not; empty when that one cannot be written (or entered) by this user.
QString unwritableTargetFolder(const QString &target);

} // namespace InstallPreparation
