#pragma once

#include <QString>

// How the system reads files: hints that make a long sequential read faster where the system
// takes them, and the marks it leaves on them. One implementation per operating system.
namespace FileAccess {

// The open file `descriptor` is about to be read from start to end once.
void adviseSequentialRead(int descriptor);

// Removes the quarantine mark that macOS gives a file copied out of a downloaded image (the
// file itself, not a link's target); elsewhere there is none. Errors are ignored.
void removeQuarantine(const QString &path);

} // namespace FileAccess
