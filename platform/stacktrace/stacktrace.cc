#include "platform/stacktrace/stacktrace.h"

#include <cstring>
#include <exception>

#include "platform/stacktrace/symbolizer.h"
#include "platform/stacktrace/throw_capture.h"

namespace platform::stacktrace {
namespace {

// libstdc++'s exception_ptr holds exactly the address of the thrown object, which is the key under
// which the throw hook recorded the stack.
const void* ThrownObjectOf(const std::exception_ptr& exception) {
  static_assert(sizeof(std::exception_ptr) == sizeof(void*));
  const void* object = nullptr;
  std::memcpy(&object, static_cast<const void*>(&exception), sizeof object);
  return object;
}

}  // namespace

[[gnu::noinline]] std::vector<Frame> CurrentExceptionFrames() {
  std::vector<std::uintptr_t> positions =
      internal::RecordedThrowOf(ThrownObjectOf(std::current_exception()));
  if (positions.empty()) {
    positions = internal::WalkFromCaller();
    if (!positions.empty()) positions.erase(positions.begin());  // this function's own frame
  }
  return internal::Resolve(positions);
}

}  // namespace platform::stacktrace
