#pragma once

#include <QString>
#include <optional>

// The name under which a package is kept in the updates folder: the last path component of the
// manifest's file name ("../x.dmg" gives "x.dmg"). Nothing for a name without a usable one:
// "", ".", ".." or a name that ends in a slash.
std::optional<QString> packageFileName(const QString &manifestFilename);

// The bundle the apply script replaces: the running bundle itself when its path ends in ".app"
// (case-sensitive) and its parent folder is writable for this user, otherwise the fallback.
QString installTargetPath(const QString &bundlePath, const QString &fallbackPath);
