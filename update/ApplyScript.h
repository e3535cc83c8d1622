#pragma once

#include <QString>
#include <QtGlobal>

// Escapes a value for use between double quotes in bash: backslash, double quote, dollar sign and
// backquote get a backslash, so the value is taken literally whatever it contains, in whatever
// locale bash runs. After a non-ASCII character such a backslash comes after a closing and
// reopening pair of quotes ("中""\$x"), which bash joins into the same word.
QString bashDoubleQuoted(const QString &value);

// The script that installs the bundle from the disk image once this process has exited, and
// starts the result. It never leaves the user without an application: the new bundle is copied
// beside the target (while this process quits) and swapped in only when complete, in one step by
// the exchange helper beside the script, or by two renames where the file system cannot exchange;
// on every exit the old bundle is put back if the swap did not finish, a failure is recorded for
// the version that starts next, whatever is at the target is started, and then the image is
// detached, its mount point and the staging folder removed. An old bundle that its folder will
// not take back is kept in the staging folder and started from there. Names may hold any
// character, line feeds included.
// After the swap the replaced bundle stays in the staging folder until the new version leaves
// its mark (launch_confirmed beside the script); if the new version exits first, or leaves none
// within startLimitSeconds, it is ended, the replaced bundle comes back in one step and starts,
// and the failure is recorded ("nostart").
inline constexpr int defaultStartLimitSeconds = 120;
QString applyScriptText(qint64 oldPid, const QString &dmgPath, const QString &targetApp,
                        int startLimitSeconds = defaultStartLimitSeconds);

// Copies the bundle's exchange helper to where the script calls it (beside the script, which the
// swap does not move). Without a copy there the script swaps with two renames; an older copy
// never stays. False when no copy is in place.
bool installExchangeHelper(const QString &bundleHelper, const QString &scriptHelper);
