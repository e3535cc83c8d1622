#pragma once

#include <QByteArrayView>
#include <QString>

// Files the application keeps in its own cache. The cache is a folder any process of this user
// can write, so a name in it may have been replaced by a symbolic link: these calls never follow
// one at the last component of the path.
namespace CacheFile {

// Writes bytes as a new file beside path (created exclusively, with mode) and renames it over
// path, so a link planted at path is replaced rather than written through, and a reader never
// sees half a file. False, with the reason in error when given, if it could not be done; then
// path is left as it was.
bool writeReplacing(const QString &path, QByteArrayView bytes, unsigned mode = 0644, QString *error = nullptr);

// Opens path for reading when it is a regular file and not a symbolic link; -1 otherwise. The
// descriptor is the caller's (close-on-exec).
int openRegularNoFollow(const QString &path);

// Reads at most maxBytes of a regular file that is not a symbolic link; false when it is not one
// or cannot be read.
bool readRegularNoFollow(const QString &path, qsizetype maxBytes, QByteArray *bytes);

} // namespace CacheFile
