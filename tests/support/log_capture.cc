/*
 * Installs a logger sink for the object's lifetime that appends each line under the mutex and
 * wakes waiters, so WaitForLines can block until a line logged on another thread has arrived.
 */
#include "tests/support/log_capture.h"

#include "platform/log/logger.h"

namespace testing_support {

LogCapture::LogCapture() {
  platform::log::SetSinkForTesting([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    arrived_.notify_all();
  });
}

LogCapture::~LogCapture() { platform::log::SetSinkForTesting(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::Bodies() const {
  std::vector<std::string> bodies;
  for (const std::string& line : Lines()) {
    // A line shorter than the 20-byte prefix is kept whole; one of 25 bytes keeps only its last 5.
    std::string body = line.size() >= kLogPrefixLength ? line.substr(kLogPrefixLength) : line;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    bodies.push_back(std::move(body));
  }
  return bodies;
}

bool LogCapture::WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts every line since construction or the last Clear, not only those that arrive during the
  // wait.
  return arrived_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace testing_support
