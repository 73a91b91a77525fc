// Internal to the stack capture: turns code positions into source files and lines.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stacktrace/stacktrace.h"

namespace platform::stacktrace::internal {

// One frame per inline level of each position, innermost first. A position without line
// information still gives a frame: its shared object's path and line 0.
std::vector<Frame> Resolve(const std::vector<std::uintptr_t>& positions);

}  // namespace platform::stacktrace::internal
