// Hooks the C++ runtime's throw entry point to record the stack where each exception is raised.
// The definition below, being in the executable, takes precedence over the runtime's (and over a
// sanitizer's interceptor); the next definition in lookup order does the actual throw.
#include "platform/stacktrace/throw_capture.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

namespace platform::stacktrace::internal {
namespace {

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));

ThrowFunction NextThrow() {
  static const auto next = reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (next == nullptr) {
    std::fputs("stacktrace: the C++ runtime's __cxa_throw was not found\n", stderr);
    std::abort();
  }
  return next;
}

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* positions_arg) {
  auto& positions = *static_cast<std::vector<std::uintptr_t>*>(positions_arg);
  int before_instruction = 0;
  std::uintptr_t position = _Unwind_GetIPInfo(context, &before_instruction);
  if (position == 0) return _URC_END_OF_STACK;
  // A return address points past the call; the call itself carries the caller's line.
  if (before_instruction == 0) --position;
  try {
    positions.push_back(position);
  } catch (...) {  // out of memory: keep what fits rather than unwind through the walker
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

// Always inlined: the walk starts at the caller of _Unwind_Backtrace, which is then the function
// that asked for the walk.
[[gnu::always_inline]] inline void Walk(std::vector<std::uintptr_t>& positions) {
  positions.clear();
  _Unwind_Backtrace(CollectFrame, &positions);
}

struct Recording {
  const void* thrown_object = nullptr;
  std::vector<std::uintptr_t> positions;
};

// A few of the latest throws of one thread. A handler usually runs before many other throws on
// the same thread, so a small ring suffices; the buffers keep their capacity between throws.
struct ThreadRecordings {
  static constexpr std::size_t kSlots = 16;
  std::array<Recording, kSlots> slots;
  std::size_t next = 0;
  ~ThreadRecordings();
};

// Trivially destructible, so still valid while other thread_locals are being destroyed.
thread_local bool recordings_gone = false;
thread_local bool recording_now = false;
thread_local ThreadRecordings recordings;

ThreadRecordings::~ThreadRecordings() { recordings_gone = true; }

Recording& SlotFor(const void* thrown_object) {
  // The address of a freed exception may be reused by a later one: the newer throw wins.
  for (Recording& slot : recordings.slots) {
    if (slot.thrown_object == thrown_object) return slot;
  }
  Recording& slot = recordings.slots[recordings.next];
  recordings.next = (recordings.next + 1) % ThreadRecordings::kSlots;
  return slot;
}

[[gnu::always_inline]] inline void RecordThrow(const void* thrown_object) {
  // A throw during recording (out of memory) or after the thread's store is gone goes unrecorded.
  if (recording_now || recordings_gone) return;
  recording_now = true;
  Recording& slot = SlotFor(thrown_object);
  slot.thrown_object = nullptr;
  Walk(slot.positions);
  slot.thrown_object = thrown_object;
  recording_now = false;
}

}  // namespace

std::vector<std::uintptr_t> RecordedThrowOf(const void* thrown_object) {
  if (thrown_object == nullptr || recordings_gone) return {};
  for (const Recording& slot : recordings.slots) {
    if (slot.thrown_object == thrown_object) return slot.positions;
  }
  return {};
}

[[gnu::noinline]] std::vector<std::uintptr_t> WalkFromCaller() {
  std::vector<std::uintptr_t> positions;
  Walk(positions);
  if (!positions.empty()) positions.erase(positions.begin());  // this function's own frame
  return positions;
}

}  // namespace platform::stacktrace::internal

extern "C" void __cxa_throw(void* thrown_object, std::type_info* type, void (*destroy)(void*)) {
  platform::stacktrace::internal::RecordThrow(thrown_object);
  platform::stacktrace::internal::NextThrow()(thrown_object, type, destroy);
  __builtin_unreachable();
}
