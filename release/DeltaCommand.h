#pragma once

#include "CommandLine.h"

namespace ReleaseTool {

// "delta": the delta that turns the previous release's bundle into the new one.
Command deltaCommand();

} // namespace ReleaseTool
