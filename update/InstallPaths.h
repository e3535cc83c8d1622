#pragma once

#include <QString>

// The bundle the apply script replaces: the running bundle itself when its path ends in ".app"
// (case-sensitive) and its parent folder is writable for this user, otherwise the fallback.
QString installTargetPath(const QString &bundlePath, const QString &fallbackPath);
