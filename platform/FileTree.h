#pragma once

#include <QString>

namespace FileTree {

// Removes the folder at path and everything in it without following a link (a link is removed,
// never what it names); a folder without write permission is given it first. False when path is
// not a folder (a link to one included) or could not be removed whole. Any thread.
bool removeTree(const QString &path);

} // namespace FileTree
