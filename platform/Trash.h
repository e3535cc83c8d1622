#pragma once

#include <QByteArray>
#include <QString>

// The user's Trash. Nothing is ever deleted here: a file either moves into the Trash or stays
// where it is. Every failure is silent to the user; callers only learn whether it moved.
namespace Trash {

// Before a batch of moves: sets up the user's Trash where the system does not keep one ready,
// and tells whether it takes a new entry at all. False: move nothing, every file stays.
bool prepare();

// Moves one file or folder into the Trash; false when it stays where it is. `nativePath` holds
// the path's bytes when `path` does not encode back to them (a Linux name that is not UTF-8, which
// no QString can name); the file is then reached by those bytes.
bool moveToTrash(const QString &path, const QByteArray &nativePath = {});

} // namespace Trash
