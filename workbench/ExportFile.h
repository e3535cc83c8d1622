#pragma once

#include <QString>

// The files of an export on their way from the web engine to the place the user chose. The
// engine writes into a folder of the application's own cache, which any process of this user can
// write, so no call here follows a symbolic link at the last component of a path.
namespace ExportFile {

// A new empty folder (mode 0700, a unique name) inside `parent`, which is made 0700 and must be
// a real folder of this user, not a link; empty when that cannot be done.
QString makePrivateFolder(const QString &parent);

// Moves the regular file `source` to `target`: renamed when both are on one file system,
// otherwise copied beside target under another name and renamed over it, then source removed.
// Either the whole file is at target or target is as it was. The saved file gets the mode a
// new file of the user gets (0666 less the umask). False when it could not be done; source is
// then left where it is.
bool moveIntoPlace(const QString &source, const QString &target);

// Removes folder and what is in it (one level, links not followed); errors are ignored.
void removeFolder(const QString &folder);

} // namespace ExportFile
