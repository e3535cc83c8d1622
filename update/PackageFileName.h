#pragma once

#include <QString>
#include <optional>

// The name under which a package is kept in the updates folder: the last path component of the
// manifest's file name ("../x.dmg" gives "x.dmg"). The client and the publisher's tool both go by
// it. Nothing for a name without a usable one: "", ".", ".." or a name that ends in a slash; nor
// for one that starts with a dot (hidden, and the client's own files there are dot names), nor
// for one with a control or format character (C0, DEL, C1, Unicode Cf): bash drops a NUL, and
// such a name is not what the user reads.
std::optional<QString> packageFileName(const QString &manifestFilename);
