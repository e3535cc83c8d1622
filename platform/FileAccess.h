#pragma once

// How the system reads files: hints that make a long sequential read faster where the system
// takes them. One implementation per operating system.
namespace FileAccess {

// The open file `descriptor` is about to be read from start to end once.
void adviseSequentialRead(int descriptor);

} // namespace FileAccess
