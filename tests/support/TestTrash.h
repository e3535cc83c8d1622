#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The Trash of a test's home, read the way its system keeps it. Linux: the freedesktop.org Trash
// under the data home, each entry in "files" with its record "info/<name>.trashinfo". macOS:
// "~/.Trash", where NSFileManager moves an item under its own name (another when that is taken)
// and keeps no record beside it.
namespace TestTrash {

// Where the entries are: "<home>/.local/share/Trash/files" or "<home>/.Trash".
QString filesDir(const QString &home);

// The entries' names, hidden ones included (the Finder's .DS_Store aside).
QStringList entries(const QString &home);

// An entry of that name, and on Linux its record too.
bool contains(const QString &home, const QString &name);

// The entry's record (Linux); nothing on macOS, which keeps none in the Trash folder.
std::optional<QByteArray> record(const QString &home, const QString &name);

// "<home>/.local/share/Trash/info" (Linux); empty on macOS.
QString infoDir(const QString &home);

} // namespace TestTrash
