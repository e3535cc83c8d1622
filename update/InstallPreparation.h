#pragma once

#include "update/UpdateEnvironment.h"

#include <QString>
#include <QtGlobal>

// The stage after a verified package: everything the apply script needs before it can start.
// In this order: the pending cleanup record (before the script can run; a failure to write it
// is not reported), the apply script (written whole, mode 0755), and the copy of the exchange
// helper beside it (without it the script swaps with two renames); none of them is written
// through a link planted at its name. A path the script cannot hold fails before anything is
// written. Runs on the update worker thread.
namespace InstallPreparation {

struct Result
{
    QString scriptPath; // the executable apply script; empty when it could not be put in place
    QString error;      // the system's description of what failed, when scriptPath is empty

    bool succeeded() const { return !scriptPath.isEmpty(); }
};

// packagePath is the verified package, version the one it carries, oldPid the process the script
// waits for.
Result prepare(const UpdateEnvironment &environment, const QString &packagePath, const QString &version, qint64 oldPid);

} // namespace InstallPreparation
