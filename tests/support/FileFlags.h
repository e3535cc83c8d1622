#pragma once

#include <QString>

// The immutable flag holds a file in place, and keeps a folder from taking new entries, even
// for root (whom permission modes do not stop). False where the file system refuses the flag.
bool setImmutable(const QString &path, bool on);
