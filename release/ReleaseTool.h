#pragma once

#include <QStringList>

// The publisher's command-line tool: "manifest", "sign", "keygen" and "verify". Messages are
// English; errors go to standard error with exit status 1, and a refused command writes nothing.
namespace ReleaseTool {
int run(const QStringList &arguments);
} // namespace ReleaseTool
