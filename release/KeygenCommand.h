#pragma once

#include "CommandLine.h"

namespace ReleaseTool {

// "keygen": makes the publisher's Ed25519 signing key and prints its public half.
Command keygenCommand();

} // namespace ReleaseTool
