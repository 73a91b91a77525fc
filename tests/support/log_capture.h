// Captures the process logger's lines for the lifetime of the object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole lines as written, prefix and line end included.
  std::vector<std::string> Lines() const;
  // Lines without the date and time prefix and without the line end.
  std::vector<std::string> Bodies() const;
  // Waits until at least `count` lines arrived; false on time-out.
  bool WaitForLines(std::size_t count, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

// "2026/12/14 13:05:09 " is 20 bytes.
inline constexpr std::size_t kLogPrefixLength = 20;

}  // namespace testing_support
