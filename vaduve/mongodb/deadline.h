// A point in time after which the work it was handed to should give up.
#pragma once

#include <chrono>

namespace vaduve::mongodb {

struct Deadline {
  using Clock = std::chrono::steady_clock;

  static Deadline After(Clock::duration duration) { return Deadline{Clock::now() + duration}; }
  bool Expired() const { return Clock::now() >= expires_at; }

  // The default, the clock's epoch, is a deadline that has long passed.
  Clock::time_point expires_at{};
};

}  // namespace vaduve::mongodb
