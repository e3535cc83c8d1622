#pragma once

#include <QString>

// What an update killed half-way (power cut, forced restart, kill -9) can leave, cleared at the
// next launch once that version has shown that it started: until then an apply script may be
// waiting with the bundle it would put back in a staging folder. The running bundle is complete,
// or it would not be running; the staging folders beside it hold a partial copy or the bundle it
// replaced. Safe on any thread; never fails.
namespace UpdateRecovery {

// The folder in which the apply script makes its mount points (its template is fixed).
inline constexpr char mountParent[] = "/tmp";

// Removes the apply script's staging folders (".quelmari-update-*") beside bundlePath, never the
// one that holds the bundle itself; a bundle that the application was building from a delta is in
// one of them too. Nothing else beside the bundle is touched. The count removed.
int removeStagingFolders(const QString &bundlePath);

// Removes this user's empty mount points ("quelmari-update-*") in folder that have not changed
// for minAgeSeconds: a running update keeps its own for at most its 10 s wait before attaching.
int removeEmptyMountPoints(const QString &folder, int minAgeSeconds = 60);

// Removes this user's package folders ("package-*", made by mkdtemp for one install) in the
// cache root: the apply script removes its own when it ends, so one that is left was abandoned.
int removePackageFolders(const QString &cacheRoot);

// All three, for the running bundle, the script's mount folder and the application's cache.
void recover(const QString &bundlePath);

} // namespace UpdateRecovery
