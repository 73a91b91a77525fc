// The call stack as it stood where an exception was raised. Every throw through the C++ runtime is
// recorded cheaply (return addresses only); file and line are resolved only when asked.
#pragma once

#include <string>
#include <vector>

namespace platform::stacktrace {

struct Frame {
  std::string file;  // full source path as the build recorded it, else the shared object's path
  int line = 0;      // 0 where no line information exists
};

// Inside a catch handler: the frames of the exception being handled, innermost first. They begin
// with the throw hook's own frames, then the frame that raised the exception, then each caller
// outward to the very start of the thread. Inlined calls count as frames of their own.
// When the raise was not recorded on this thread (the exception came from another thread through
// an exception_ptr, or was made without a throw), the stack of the caller is answered instead.
// Outside a handler: the caller's stack.
std::vector<Frame> CurrentExceptionFrames();

}  // namespace platform::stacktrace
