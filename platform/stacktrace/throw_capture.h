// Internal to the stack capture: the raw code positions recorded at each throw.
#pragma once

#include <cstdint>
#include <vector>

namespace platform::stacktrace::internal {

// Code positions (of the call instructions, innermost first) recorded on this thread when
// `thrown_object` was thrown; empty when this thread recorded no throw of it.
std::vector<std::uintptr_t> RecordedThrowOf(const void* thrown_object);

// Code positions of the current stack, starting with the caller of this function.
std::vector<std::uintptr_t> WalkFromCaller();

}  // namespace platform::stacktrace::internal
