#include "platform/esclient/check_timer.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/esclient/background_thread.h"

namespace esclient {
namespace {

class CheckTimer {
 public:
  // Never destroyed: its thread runs for as long as the process lives.
  static CheckTimer& Instance() {
    static CheckTimer* timer = [] {
      auto* made = new CheckTimer;
      made->running_ = StartDetached([made] { made->Run(); });
      return made;
    }();
    return *timer;
  }

  bool Add(CheckClock::time_point when, std::function<void()> due) {
    if (!running_) return false;
    std::lock_guard lock(mutex_);
    const auto entry = entries_.emplace(when, std::move(due));
    if (entry == entries_.begin()) changed_.notify_one();  // an earlier wake-up is needed
    return true;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto first = entries_.begin();
      if (CheckClock::now() < first->first) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      std::function<void()> due = std::move(first->second);
      entries_.erase(first);
      lock.unlock();
      // A check never holds up the timer; only when no thread can be had does it run here.
      if (!StartDetached(due)) due();
      lock.lock();
    }
  }

  bool running_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<CheckClock::time_point, std::function<void()>> entries_;
};

}  // namespace

bool RunAt(CheckClock::time_point when, std::function<void()> due) {
  return CheckTimer::Instance().Add(when, std::move(due));
}

}  // namespace esclient
