#pragma once

#include "CommandLine.h"

namespace ReleaseTool {

// "verify": checks a manifest's signature against a public key; exit status 0 when it is valid.
Command verifyCommand();

} // namespace ReleaseTool
