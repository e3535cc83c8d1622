#pragma once

#include "CommandLine.h"

namespace ReleaseTool {

// "manifest": writes the release manifest for a disk image, and with --sign its signature.
Command manifestCommand();

} // namespace ReleaseTool
