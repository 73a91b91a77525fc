// Many threads checking out and handing back running, stopped and empty handles: the pool never
// holds more than its size, no handle reaches two callers at once, and nothing deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "tests/elastic/elastic_test_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/stand_in_node.h"

namespace {

using namespace std::chrono_literals;
using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::Elastic;
using Clock = std::chrono::steady_clock;

TEST(PoolStress, CheckOutsAndHandBacksKeepThePoolSound) {
  testing_support::StandInNode node;
  testing_support::LogCapture quiet;  // keeps the expected pool lines out of the test output
  Elastic es;
  es.S_esurl = node.Url();
  es.I_size = 4;
  es.timing = elastic_testing::FastTiming();
  es.timing.checkoutWait = 20ms;
  es.timing.handBackWait = 20ms;
  std::atomic<std::int64_t> clock = 1'700'000'000;
  es.timing.wallClockSeconds = [&] { return clock.fetch_add(5); };  // growth now and then
  es.InitElasticSize();

  std::mutex held_mutex;
  std::set<esclient::Client*> held;
  std::atomic<bool> shared_handle = false;
  std::atomic<bool> over_size = false;
  std::atomic<int> checkouts = 0;
  const auto stop_at = Clock::now() + 3s;

  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      while (Clock::now() < stop_at) {
        ClientHandle client = es.GetEsConn();
        ++checkouts;
        if (client) {
          std::lock_guard lock(held_mutex);
          if (!held.insert(client.get()).second) shared_handle = true;
        }
        const int action = static_cast<int>(random() % 10);
        if (action == 0 && client) client->Stop();  // a dead handle for a later caller
        if (action == 2) std::this_thread::sleep_for(5ms);
        if (client) {
          std::lock_guard lock(held_mutex);
          held.erase(client.get());
        }
        if (action == 1) client = nullptr;  // an empty handle goes back
        es.DestoryEsConn(client);
      }
    });
  }
  threads.emplace_back([&] {
    while (Clock::now() < stop_at) {
      if (es.Pool->Size() > static_cast<std::size_t>(es.I_size)) over_size = true;
      std::this_thread::yield();
    }
  });

  // A deadlock shows as threads that never finish: join with a watchdog.
  std::atomic<bool> joined = false;
  std::thread watchdog([&] {
    const auto give_up = Clock::now() + 60s;
    while (!joined && Clock::now() < give_up) std::this_thread::sleep_for(50ms);
    if (!joined) {
      std::fprintf(stderr, "pool stress: threads still running after 60 s: deadlock\n");
      std::abort();
    }
  });
  for (auto& thread : threads) thread.join();
  joined = true;
  watchdog.join();

  EXPECT_FALSE(shared_handle);
  EXPECT_FALSE(over_size);
  EXPECT_GT(checkouts.load(), 100);
  EXPECT_LE(es.Pool->Size(), 4u);
}

}  // namespace
