// Check-out without a live node: dead handles, the growth rule and its lock, and the waits.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tests/elastic/elastic_test_peer.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_listener.h"

namespace {

using namespace std::chrono_literals;
using elastic_testing::kDeadNodeUrl;
using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::Elastic;
using shared_kit::elastic::ElasticTestPeer;
using testing_support::LogCapture;
using Clock = std::chrono::steady_clock;

// A pool of `size` empty handles whose dials all fail at once.
std::unique_ptr<Elastic> DeadPool(std::int64_t size) {
  return elastic_testing::FilledPool(kDeadNodeUrl, size);
}

void Drain(Elastic& es) {
  while (es.Pool->TryTake()) {
  }
}

TEST(GetEsConn, DeadHandleIsReplacedByOneDialAndLoggedWithThePoolCountAfterTheTake) {
  for (std::int64_t size : {1, 3}) {
    LogCapture capture;
    auto es = DeadPool(size);
    EXPECT_EQ(es->GetEsConn(), nullptr) << "the failed replacement gives the handle taken";
    EXPECT_EQ(capture.Bodies(),
              std::vector<std::string>{"new esclient. " + std::to_string(size - 1)});
    EXPECT_EQ(es->Pool->Size(), static_cast<std::size_t>(size - 1));
  }
}

struct GrowthCase {
  const char* name;
  std::int64_t lastTime;
  std::int64_t clock;
  bool grows;
};

TEST(GetEsConn, DryPoolGrowsOnlyWhenMoreThanTwelveWholeSecondsPassed) {
  constexpr std::int64_t T = 1'700'000'000;
  const GrowthCase cases[] = {
      {"first growth of a record", 0, T, true},
      {"exactly 12 seconds later", T, T + 12, false},
      {"13 seconds later", T, T + 13, true},
      {"clock set back", T, T - 100, false},
      {"difference that wraps negative", -1, INT64_MAX, false},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    auto es = DeadPool(2);
    Drain(*es);
    ElasticTestPeer::setLastTime(*es, c.lastTime);
    std::atomic<int> clock_reads = 0;
    es->timing.wallClockSeconds = [&] { return c.clock + clock_reads++; };

    EXPECT_EQ(es->GetEsConn(), nullptr) << "the growth dial fails, or no growth";
    EXPECT_EQ(ElasticTestPeer::ntimeout(*es), 1);
    if (c.grows) {
      EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"add client.. 0"});
      EXPECT_EQ(ElasticTestPeer::lastTime(*es), c.clock + 1) << "stamped by the second reading";
      // The refill task puts two empty handles into the pool.
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(es->Pool->TakeFor(5s).value_or(ClientHandle()), nullptr);
      EXPECT_EQ(es->Pool->Size(), 0u);
    } else {
      EXPECT_TRUE(capture.Lines().empty());
      EXPECT_EQ(ElasticTestPeer::lastTime(*es), c.lastTime);
      EXPECT_EQ(es->Pool->TakeFor(300ms), std::nullopt) << "no refill task";
    }
  }
}

TEST(GetEsConn, ExceptionWhileGrowingReleasesTheLock) {
  auto es = DeadPool(1);
  Drain(*es);
  es->timing.wallClockSeconds = []() -> std::int64_t { throw std::runtime_error("clock broke"); };
  EXPECT_THROW(es->GetEsConn(), std::runtime_error);
  std::unique_lock lock(ElasticTestPeer::lastTimeLock(*es), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

// Accepts connections into its backlog and never answers: a dial against it lasts as long as
// the creation check's request limit.
class SilentListener {
 public:
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

 private:
  testing_support::LoopbackListener listener_{0, 16};
};

TEST(GetEsConn, CallersWhoseWaitsRunOutTogetherGrowOnce) {
  SilentListener node;
  LogCapture capture;
  auto es = DeadPool(2);
  Drain(*es);
  // The growth dial lasts as long as the creation check's request limit: long enough that both
  // callers are surely waiting before it ends, even when their threads start late.
  constexpr auto kGrowthDial = 1500ms;
  es->Addrs = {node.Url()};
  es->timing.client.creation_check_request = kGrowthDial;

  const auto start = Clock::now();
  Clock::duration returned_after[2];
  std::latch both_started(2);
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&, i] {
      both_started.arrive_and_wait();
      EXPECT_EQ(es->GetEsConn(), nullptr);
      returned_after[i] = Clock::now() - start;
    });
  }
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(capture.Bodies(), std::vector<std::string>{"add client.. 0"});
  EXPECT_EQ(ElasticTestPeer::ntimeout(*es), 2);
  // The caller that may not grow waited for the lock until the growth dial was over.
  for (auto after : returned_after) EXPECT_GE(after, es->timing.checkoutWait + kGrowthDial);
}

TEST(GetEsConn, HandleHandedBackJustAfterTheWaitIsLeftForTheNextCaller) {
  constexpr std::int64_t T = 1'700'000'000;
  LogCapture capture;
  auto es = DeadPool(1);
  ClientHandle held = es->Pool->TryTake().value();
  ElasticTestPeer::setLastTime(*es, T);  // no growth
  // The clock is read only once the wait has run out: the hand-back happens right then, from
  // another task, while the caller still holds the growth lock.
  bool handed_back = false;
  es->timing.wallClockSeconds = [&] {
    if (!handed_back) {
      handed_back = true;
      std::thread([&] { es->DestoryEsConn(held); }).join();
    }
    return T;
  };

  EXPECT_EQ(es->GetEsConn(), nullptr);
  EXPECT_TRUE(handed_back);
  EXPECT_TRUE(capture.Lines().empty()) << "neither a growth nor a replacement";
  ASSERT_EQ(es->Pool->Size(), 1u);
  EXPECT_EQ(es->Pool->TryTake(), std::optional<ClientHandle>(nullptr)) << "the handle handed back";
}

// How late a timed wake-up may come on a machine whose every core is busy. Less than the gap
// between the two production waits, so that neither can pass for the other.
constexpr auto kWakeUpLateness = 2s;

TEST(GetEsConnRealTime, WaitsFourSecondsForAHandle) {
  auto es = DeadPool(1);
  Drain(*es);
  es->timing.checkoutWait = shared_kit::elastic::ElasticTiming{}.checkoutWait;
  ElasticTestPeer::setLastTime(*es, INT64_MAX);
  const auto start = Clock::now();
  EXPECT_EQ(es->GetEsConn(), nullptr);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 4s + kWakeUpLateness);
}

TEST(DestoryEsConnRealTime, EmptyHandleMeetingNoRoomIsDroppedAfterOneSecond) {
  auto es = DeadPool(0);
  es->timing.handBackWait = shared_kit::elastic::ElasticTiming{}.handBackWait;
  const auto start = Clock::now();
  es->DestoryEsConn(nullptr);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 1s);
  EXPECT_LT(waited, 1s + kWakeUpLateness);
  EXPECT_EQ(es->Pool->Size(), 0u);
}

}  // namespace
