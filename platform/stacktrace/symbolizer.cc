#include "platform/stacktrace/symbolizer.h"

#include <backtrace.h>
#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace platform::stacktrace::internal {
namespace {

void IgnoreError(void*, const char*, int) {}

// Created once and never freed: the debug information it reads stays loaded for later lookups,
// and lookups may run on any thread, also while the process exits.
backtrace_state* State() {
  static backtrace_state* const state =
      backtrace_create_state(nullptr, /*threaded=*/1, IgnoreError, nullptr);
  return state;
}

struct LineLookup {
  std::vector<Frame>* frames;
  bool found = false;
};

// Called once per inline level, innermost first.
int AddLine(void* lookup_arg, std::uintptr_t, const char* file, int line, const char*) {
  auto& lookup = *static_cast<LineLookup*>(lookup_arg);
  if (file == nullptr) return 0;
  lookup.frames->push_back(Frame{file, line});
  lookup.found = true;
  return 0;
}

// The loader names the main program by the (maybe relative) path it was started with; the
// kernel knows its full path.
const std::string& ExecutablePath() {
  static const std::string* const path = [] {
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    return new std::string(length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "");
  }();
  return *path;
}

bool InMainProgram(const Dl_info& info) {
  Dl_info own{};
  return dladdr(reinterpret_cast<void*>(&ExecutablePath), &own) != 0 &&
         own.dli_fbase == info.dli_fbase;
}

Frame ObjectFrame(std::uintptr_t position) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(position), &info) == 0 || info.dli_fname == nullptr) {
    return Frame{"??", 0};
  }
  std::string path = info.dli_fname;
  if ((path.empty() || path.front() != '/') && InMainProgram(info) && !ExecutablePath().empty()) {
    path = ExecutablePath();
  }
  return Frame{std::move(path), 0};
}

}  // namespace

std::vector<Frame> Resolve(const std::vector<std::uintptr_t>& positions) {
  std::vector<Frame> frames;
  frames.reserve(positions.size());
  backtrace_state* state = State();
  for (std::uintptr_t position : positions) {
    LineLookup lookup{&frames};
    if (state != nullptr) backtrace_pcinfo(state, position, AddLine, IgnoreError, &lookup);
    if (!lookup.found) frames.push_back(ObjectFrame(position));
  }
  return frames;
}

}  // namespace platform::stacktrace::internal
