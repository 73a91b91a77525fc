// Aborts the process with a message when a stress run overshoots its time by a wide margin, so
// that a deadlock shows up as a clear failure instead of a hung test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace stress_testing {

class Watchdog {
 public:
  // `describe` is called on the watchdog's thread while the run may still be going on.
  Watchdog(std::chrono::milliseconds limit, std::function<std::string()> describe)
      : thread_([this, limit, describe = std::move(describe)] {
          std::unique_lock lock(mutex_);
          if (finished_changed_.wait_for(lock, limit, [this] { return finished_; })) return;
          std::fprintf(stderr, "watchdog: the run is still going after %lld ms; stuck? %s\n",
                       static_cast<long long>(limit.count()), describe().c_str());
          std::fflush(stderr);
          std::abort();
        }) {}

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_changed_.notify_all();
    thread_.join();
  }

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace stress_testing
