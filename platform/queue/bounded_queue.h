// A bounded first-in-first-out queue that hands items from one thread to another.
//
// The capacity is fixed at creation and may be 0: a put into such a queue succeeds only by
// handing its item straight to a taker that is waiting at that moment. An item put while a taker
// waits is counted as handed over, so Size() never exceeds Capacity() even for an instant.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace platform {

template <typename T>
class BoundedQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  std::size_t Capacity() const { return capacity_; }

  // Items held in the queue, not counting those already promised to waiting takers.
  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size() > waiting_takers_ ? items_.size() - waiting_takers_ : 0;
  }

  // Waits as long as it takes for room.
  void Put(T item) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return HasRoom(); });
    PushLocked(std::move(item));
  }

  // Waits for room until `deadline`. On time-out the item is left with the caller and the
  // answer is false.
  bool PutUntil(T& item, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!room_.wait_until(lock, deadline, [&] { return HasRoom(); })) return false;
    PushLocked(std::move(item));
    return true;
  }

  template <typename Rep, typename Period>
  bool PutFor(T& item, std::chrono::duration<Rep, Period> timeout) {
    return PutUntil(item, Clock::now() + timeout);
  }

  // Takes the oldest item, waiting for one until `deadline`. An item already there is taken
  // without waiting.
  std::optional<T> TakeUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (items_.empty()) {
      ++waiting_takers_;
      room_.notify_one();  // a putter of a capacity-0 queue may hand over now
      items_ready_.wait_until(lock, deadline, [&] { return !items_.empty(); });
      --waiting_takers_;
      // An item pushed for this taker must not be stranded, even if the deadline passed too.
      if (items_.empty()) return std::nullopt;
    }
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  template <typename Rep, typename Period>
  std::optional<T> TakeFor(std::chrono::duration<Rep, Period> timeout) {
    return TakeUntil(Clock::now() + timeout);
  }

  std::optional<T> TryTake() { return TakeUntil(Clock::time_point::min()); }

 private:
  // Room is the capacity plus one slot for each taker that waits and has no item yet.
  bool HasRoom() const { return items_.size() < capacity_ + waiting_takers_; }

  void PushLocked(T item) {
    items_.push_back(std::move(item));
    items_ready_.notify_one();
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable items_ready_;
  std::deque<T> items_;
  std::size_t waiting_takers_ = 0;
};

}  // namespace platform
