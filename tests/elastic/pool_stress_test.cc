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
  // Every thread runs for a while and for at least a number of rounds, so that a slow machine
  // makes the run longer, not thinner.
  constexpr int kThreads = 12;
  constexpr int kLeastRoundsPerThread = 60;
  const auto run_until = Clock::now() + 3s;
  std::atomic<int> threads_running = kThreads;

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int round = 0; round < kLeastRoundsPerThread || Clock::now() < run_until; ++round) {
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
      --threads_running;
    });
  }
  threads.emplace_back([&] {
    while (threads_running > 0) {
      if (es.Pool->Size() > static_cast<std::size_t>(es.I_size)) over_size = true;
      std::this_thread::yield();
    }
  });

  // A deadlock shows as threads that never finish: join with a watchdog whose limit is far
  // beyond any run, however busy the machine.
  std::atomic<bool> joined = false;
  std::thread watchdog([&] {
    const auto give_up = Clock::now() + 300s;
    while (!joined && Clock::now() < give_up) std::this_thread::sleep_for(50ms);
    if (!joined) {
      std::fprintf(stderr, "pool stress: threads still running after 300 s: deadlock\n");
      std::abort();
    }
  });
  for (auto& thread : threads) thread.join();
  joined = true;
  watchdog.join();

  EXPECT_FALSE(shared_handle);
  EXPECT_FALSE(over_size);
  EXPECT_GE(checkouts.load(), kThreads * kLeastRoundsPerThread);
  EXPECT_LE(es.Pool->Size(), 4u);
}

}  // namespace
