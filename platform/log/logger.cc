/*
 * Formats each line with its time prefix outside the lock, then passes it, under one process-wide
 * mutex, to the test sink when one is set, else to standard error.
 */
#include "platform/log/logger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

namespace platform::log {
namespace {

struct LoggerState {
  std::mutex mutex;
  Sink sink;
};

// Never destroyed: detached threads may still log while the process exits.
LoggerState& State() {
  static auto* state = new LoggerState;
  return *state;
}

// Loops because write may take only part of the text; it retries after a signal interrupt and
// gives up on any other error or a write of zero bytes.
void WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // ignored, as the logger promises
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string Prefix() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, length);
}

}  // namespace

void WriteLine(std::string_view body) {
  std::string line = Prefix();
  line += body;
  // The prefix is never empty, so back() is valid even for an empty body.
  if (line.back() != '\n') line += '\n';
  LoggerState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.sink) {
    state.sink(line);
  } else {
    WriteWhole(STDERR_FILENO, line);
  }
}

void SetSinkForTesting(Sink sink) {
  LoggerState& state = State();
  std::lock_guard lock(state.mutex);
  state.sink = std::move(sink);
}

}  // namespace platform::log
