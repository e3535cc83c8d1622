#pragma once

#include <QString>

#include <functional>

// The immutable flag holds a file in place, and keeps a folder from taking new entries, even
// for root (whom permission modes do not stop). False where the file system refuses the flag.
bool setImmutable(const QString &path, bool on);

// A folder that takes no new entry: by its mode for an ordinary user; for root, by the immutable
// flag. Empty where neither holds here; else what undoes it.
std::function<void()> refuseNewEntries(const QString &folder);
