#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Escapes a value for use between double quotes in bash: backslash, double quote, dollar sign and
// backquote get a backslash, so the value is taken literally whatever it contains, in whatever
// locale bash runs. After a non-ASCII character such a backslash comes after a closing and
// reopening pair of quotes ("中""\$x"), which bash joins into the same word. Nothing for a value
// with a NUL: bash drops it, and what it joins then is no longer what was quoted.
std::optional<QString> bashDoubleQuoted(const QString &value);

// The script that installs the bundle from the disk image once this process has exited, and
// starts the result. It never leaves the user without an application: the new bundle is copied
// beside the target (while this process quits) and swapped in only when complete, in one step by
// the exchange helper beside the script, or by two renames where the file system cannot exchange;
// on every exit the old bundle is put back if the swap did not finish, a failure is recorded for
// the version that starts next, whatever is at the target is started, and then the image is
// detached, its mount point and the staging folder removed. An old bundle that its folder will
// not take back is kept in the staging folder and started from there. Names may hold any
// character, line feeds included, but NUL: nothing then, and no script may be made.
// Before the attach the package's digest must be sha256 again, and before the swap the staged
// bundle must be version and able to start here, with a signature the running bundle's designated
// requirement accepts; the checks are the helper in runningApp's Contents/Helpers. A sha256 that
// is not 64 hex digits is left out, and then no package passes. A package in a "package-XXXXXX"
// folder beside the script is removed with its folder on every exit; when the target is missing
// at the end, runningApp is started again.
// After the swap the replaced bundle stays in the staging folder until the new version leaves
// its mark (launch_confirmed beside the script); if the new version exits first, or leaves none
// within startLimitSeconds, it is ended, the replaced bundle comes back in one step and starts,
// and the failure is recorded ("nostart" and the version).
// With builtApp (new.app in a ".quelmari-update-XXXXXX" folder beside targetApp, built by the
// application from the installed bundle and a delta) there is no image: dmgPath is not used and
// sha256 is the built bundle's tree digest, checked again first; that bundle is then checked and
// swapped in as one the script copied would be, and its staging folder goes on every exit as the
// script's own. Any other builtApp fails at once, its folder left alone.
inline constexpr int defaultStartLimitSeconds = 120;
std::optional<QString> applyScriptText(qint64 oldPid, const QString &dmgPath, const QString &targetApp,
                                       const QString &sha256 = {}, const QString &version = {},
                                       const QString &runningApp = {},
                                       int startLimitSeconds = defaultStartLimitSeconds,
                                       const QString &builtApp = {});

// True for exactly 64 hex digits, either case.
bool isSha256Hex(const QString &text);

// Copies the bundle's exchange helper to where the script calls it (beside the script, which the
// swap does not move), as a new file of mode 0755 renamed over the name. Without a copy there the
// script swaps with two renames; an older copy never stays. False when no copy is in place.
bool installExchangeHelper(const QString &bundleHelper, const QString &scriptHelper);
