/*
 * Tests BoundedQueue single-threaded, with timed waits and under many threads. The checks cover
 * first-in-first-out order up to capacity, refusal once full, and waits that end no earlier than
 * their timeout. Capacity zero stores nothing and hands an item over only to a taker already
 * waiting. A blocked Put goes ahead once a take frees room. A stress run checks that no item is
 * lost or duplicated and Size never exceeds capacity.
 */
#include "platform/queue/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::BoundedQueue;
using Clock = std::chrono::steady_clock;

TEST(BoundedQueue, FirstInFirstOutWithinCapacity) {
  BoundedQueue<int> queue(3);
  for (int i = 1; i <= 3; ++i) {
    int item = i;
    // PutFor takes the item by reference; a zero timeout must still succeed while there is room.
    ASSERT_TRUE(queue.PutFor(item, 0ms));
  }
  int extra = 4;
  EXPECT_FALSE(queue.PutFor(extra, 0ms));
  // A refused PutFor leaves the caller's variable untouched, so the same item can be offered
  // again.
  EXPECT_EQ(extra, 4) << "a refused item stays with the caller";
  EXPECT_EQ(queue.Size(), 3u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(queue.TryTake(), i);
  EXPECT_EQ(queue.TryTake(), std::nullopt);
  EXPECT_EQ(queue.Size(), 0u);
}

TEST(BoundedQueue, TimedWaitsRunOutOnTime) {
  BoundedQueue<int> queue(1);
  auto start = Clock::now();
  EXPECT_EQ(queue.TakeFor(200ms), std::nullopt);
  // Checks that at least the full timeout passed, so a wait that woke early and returned empty
  // would fail.
  EXPECT_GE(Clock::now() - start, 200ms);

  queue.Put(1);
  int item = 2;
  start = Clock::now();
  EXPECT_FALSE(queue.PutFor(item, 200ms));
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST(BoundedQueue, CapacityZeroHandsOverOnlyToAWaitingTaker) {
  BoundedQueue<int> queue(0);
  int item = 7;
  // With capacity zero nothing can be stored, so with no taker waiting the put runs out and Size
  // stays 0.
  EXPECT_FALSE(queue.PutFor(item, 50ms)) << "no taker waits";
  EXPECT_EQ(queue.Size(), 0u);

  std::optional<int> taken;
  std::thread taker([&] { taken = queue.TakeFor(5s); });
  // The taker thread may not have reached TakeFor yet, so the long timeout lets the put wait for
  // it whichever thread starts first.
  EXPECT_TRUE(queue.PutFor(item, 5s));
  taker.join();
  EXPECT_EQ(taken, 7);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.TryTake(), std::nullopt);
}

TEST(BoundedQueue, WaitingPutterIsServedWhenRoomOpens) {
  BoundedQueue<int> queue(1);
  queue.Put(1);
  std::atomic<bool> put_done = false;
  std::thread putter([&] {
    queue.Put(2);
    put_done = true;
  });
  // The sleep gives the putter time to block; put_done still false shows Put waits while the queue
  // is full.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(put_done);
  EXPECT_EQ(queue.TakeFor(1s), 1);
  putter.join();
  EXPECT_EQ(queue.TakeFor(1s), 2);
}

TEST(BoundedQueue, ManyThreadsLoseNothingAndNeverExceedCapacity) {
  // Capacity 0 gets the same stress, through the handover path.
  for (std::size_t capacity : {0u, 1u, 4u}) {
    BoundedQueue<int> queue(capacity);
    constexpr int kPerProducer = 2000;
    constexpr int kProducers = 4;
    std::atomic<long long> sum_taken = 0;
    std::atomic<int> taken_count = 0;
    std::atomic<bool> over_capacity = false;
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      threads.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          queue.Put(p * kPerProducer + i);
          // Each producer checks Size after its own Put; any reading above capacity is recorded.
          if (queue.Size() > capacity) over_capacity = true;
        }
      });
    }
    for (int c = 0; c < kProducers; ++c) {
      threads.emplace_back([&] {
        // Consumers wait at most 10ms at a time so they recheck the shared count and stop once all
        // 8000 items are taken, rather than blocking forever.
        while (taken_count < kProducers * kPerProducer) {
          if (auto item = queue.TakeFor(10ms)) {
            sum_taken += *item;
            ++taken_count;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    const long long n = kProducers * kPerProducer;
    EXPECT_EQ(taken_count, n);
    // The items are 0 to n-1, each once, so the sum is n(n-1)/2; with n = 8000 that is 31,996,000.
    // A lost or repeated item changes the count or the sum.
    EXPECT_EQ(sum_taken, n * (n - 1) / 2) << "capacity " << capacity;
    EXPECT_FALSE(over_capacity) << "capacity " << capacity;
  }
}

}  // namespace
