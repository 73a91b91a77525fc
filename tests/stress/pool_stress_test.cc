// Many callers on a small pool against a node that fails in every way it can: every call returns,
// the pool never holds more than its size, every check-out is matched by a hand-back, and at the
// end every running client is back in the pool while every other was stopped by a hand-back.
//
// The faults are drawn from a seed (POOL_STRESS_SEED overrides it); thread timing still varies
// from run to run, so a failure message names the seed and the counts that led to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <cstdlib>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "shared_kit/elastic/elasticSim.h"
#include "tests/stress/chaos_node.h"
#include "tests/stress/pool_probes.h"
#include "tests/stress/watchdog.h"
#include "tests/support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::Elastic;
using shared_kit::elastic::ElasticTiming;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDocuments = 42;

struct Scenario {
  const char* name;
  std::int64_t poolSize;
  std::chrono::milliseconds run;  // the least time the callers run
  int countCallers;               // threads that call Count
  int explicitCallers;            // threads that check out, count and hand back themselves
  std::uint32_t seed;
};

// Names the scenario in test listings instead of its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::uint32_t SeedFor(const Scenario& scenario) {
  if (const char* text = std::getenv("POOL_STRESS_SEED")) {
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  }
  return scenario.seed;
}

// Short waits everywhere, and a wall clock that runs 25 times too fast, so that growth (at most
// once in 12 wall-clock seconds) happens about twice a second.
ElasticTiming StressTiming() {
  ElasticTiming timing;
  timing.checkoutWait = 50ms;
  timing.handBackWait = 50ms;
  timing.wallClockSeconds = [start = Clock::now()] {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return std::int64_t{1'700'000'000} + elapsed.count() / 40;
  };
  timing.client.creation_check_request = 1500ms;
  timing.client.creation_check_pause = 20ms;
  timing.client.creation_check_give_up = 400ms;
  timing.client.health_check_interval = 250ms;
  timing.client.health_check_request = 500ms;
  timing.client.retry_delay = 10ms;
  timing.client.reply_timeout = 150ms;  // the node's stalls last longer
  return timing;
}

struct CallerTally {
  std::atomic<std::int64_t> calls{0};
  std::atomic<std::int64_t> counted{0};  // answers equal to the node's count
  std::atomic<std::int64_t> zeros{0};
  std::atomic<std::int64_t> strange{0};  // any other answer
  std::atomic<std::int64_t> inFlight{0};

  void Record(std::int64_t answer) {
    (answer == kDocuments ? counted : answer == 0 ? zeros : strange)++;
  }
};

// Counts the log lines by kind; a line of no known kind goes to `unexpected`.
struct LogTally {
  std::int64_t replacements = 0;  // "new esclient. N"
  std::int64_t growths = 0;       // "add client.. N"
  std::int64_t failures = 0;      // "统计出错 ..."
  std::vector<std::string> unexpected;
};

LogTally TallyLines(const std::vector<std::string>& bodies, std::int64_t poolSize) {
  static const std::regex kReplacement(R"(new esclient\. (\d+))");
  static const std::regex kGrowth(R"(add client\.\. (\d+))");
  LogTally tally;
  for (const std::string& body : bodies) {
    std::smatch match;
    if (std::regex_match(body, match, kReplacement) && std::stoll(match[1]) <= poolSize) {
      ++tally.replacements;
    } else if (std::regex_match(body, match, kGrowth) && std::stoll(match[1]) <= poolSize) {
      ++tally.growths;
    } else if (body.starts_with("统计出错 ")) {
      ++tally.failures;
    } else {
      tally.unexpected.push_back(body);
    }
  }
  return tally;
}

std::string Describe(const pool_probes::Totals& totals, const CallerTally& callers) {
  std::ostringstream text;
  text << "check-outs " << totals.checkouts << ", hand-backs " << totals.handbacks
       << ", clients created " << totals.created << ", failed dials " << totals.failedDials
       << ", stops " << totals.stops << ", calls " << callers.calls << ", in flight "
       << callers.inFlight;
  return text.str();
}

// Takes whatever reaches the pool until every dial that the log lines announce has been made and
// every running client is in hand; the refill tasks put their last handles in meanwhile.
struct Settled {
  bool settled = false;
  std::vector<ClientHandle> pooled;
  std::int64_t unaccounted = 0;  // running clients neither in the pool nor anywhere expected
};

Settled DrainUntilSettled(Elastic& es, std::int64_t expectedDials, Clock::duration patience) {
  Settled result;
  const auto deadline = Clock::now() + patience;
  do {
    while (auto handle = es.Pool->TakeFor(10ms)) result.pooled.push_back(std::move(*handle));
    const pool_probes::Totals totals = pool_probes::Snapshot();
    if (totals.created + totals.failedDials < expectedDials) continue;
    result.unaccounted = 0;
    for (const auto& client : pool_probes::CreatedClients()) {
      if (client->IsRunning() &&
          std::find(result.pooled.begin(), result.pooled.end(), client) == result.pooled.end()) {
        ++result.unaccounted;
      }
    }
    if (result.unaccounted == 0) {
      result.settled = true;
      return result;
    }
  } while (Clock::now() < deadline);
  return result;
}

// Whether the callers have been through every path that the test asks evidence of. The stop of a
// surplus client is left out: in a pool with room, the clients that a growth added are mostly
// stopped only when the callers hand them back at the end.
bool EveryPathTaken(const CallerTally& callers, const LogTally& lines,
                    const stress_testing::ChaosTally& faults) {
  return callers.counted > 0 && lines.failures > 0 && lines.replacements > 0 && lines.growths > 0 &&
         faults.status500 + faults.status503 > 0 && faults.stalls > 0 && faults.cutBodies > 0 &&
         faults.resetsAtAccept + faults.resetsBeforeReply > 0 && faults.refusalWindows > 0;
}

// A busy machine gets through fewer calls in the same time; the run then goes on, up to this
// much longer, until every path has been taken.
constexpr auto kPatienceForEveryPath = 45s;
// How long the refill tasks get to put their last handles in after the callers stop.
constexpr auto kPatienceToSettle = 30s;

class PoolUnderFaults : public ::testing::TestWithParam<Scenario> {};

TEST_P(PoolUnderFaults, EveryCallReturnsAndEveryClientIsAccountedFor) {
  const Scenario& scenario = GetParam();
  stress_testing::ChaosSettings chaos;
  chaos.seed = SeedFor(scenario);
  chaos.documents = kDocuments;
  SCOPED_TRACE("POOL_STRESS_SEED=" + std::to_string(chaos.seed));
  CallerTally callers;
  // Covers the node's teardown too, which ends last.
  stress_testing::Watchdog watchdog(scenario.run + kPatienceForEveryPath + kPatienceToSettle + 25s,
                                    [&] {
                                      return "seed " + std::to_string(chaos.seed) + ": " +
                                             Describe(pool_probes::Snapshot(), callers);
                                    });
  stress_testing::ChaosNode node(chaos);

  pool_probes::Reset();
  testing_support::LogCapture capture;
  Elastic es;
  es.S_esurl = node.Url();
  es.I_size = scenario.poolSize;
  es.timing = StressTiming();

  es.InitElasticSize();
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> largestPool{0};
  std::thread sampler([&] {
    while (!stop) {
      const std::size_t size = es.Pool->Size();
      if (size > largestPool) largestPool = size;
      std::this_thread::sleep_for(200us);
    }
  });

  auto callWhileRunning = [&](auto call) {
    return [&, call] {
      while (!stop) {
        ++callers.inFlight;
        ++callers.calls;
        callers.Record(call());
        --callers.inFlight;
      }
    };
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < scenario.countCallers; ++i) {
    threads.emplace_back(callWhileRunning([&] { return es.Count("bidding", std::any()); }));
  }
  for (int i = 0; i < scenario.explicitCallers; ++i) {
    threads.emplace_back(callWhileRunning([&] {
      ClientHandle client = es.GetEsConn();
      const std::int64_t answer = client ? client->Count("bidding", nullptr).count : 0;
      es.DestoryEsConn(std::move(client));
      return answer;
    }));
  }
  std::this_thread::sleep_for(scenario.run);
  for (const auto give_up = Clock::now() + kPatienceForEveryPath;
       !EveryPathTaken(callers, TallyLines(capture.Bodies(), scenario.poolSize), node.Tally()) &&
       Clock::now() < give_up;) {
    std::this_thread::sleep_for(250ms);
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  sampler.join();

  const LogTally lines = TallyLines(capture.Bodies(), scenario.poolSize);
  // Each growth dials once for its caller and twice in its refill task.
  const std::int64_t expectedDials = scenario.poolSize + lines.replacements + 3 * lines.growths;
  const Settled settled = DrainUntilSettled(es, expectedDials, kPatienceToSettle);
  const pool_probes::Totals totals = pool_probes::Snapshot();
  const stress_testing::ChaosTally faults = node.Tally();
  const std::string summary = Describe(totals, callers);
  SCOPED_TRACE(summary);
  std::printf(
      "%s: %s; replacement dials %lld, growths %lld, failure lines %lld; counted %lld, "
      "zeros %lld; faults: 500 %lld, 503 %lld, stalls %lld, cut bodies %lld, resets %lld "
      "+ %lld, refusal windows %lld; connections %lld, health checks %lld\n",
      scenario.name, summary.c_str(), static_cast<long long>(lines.replacements),
      static_cast<long long>(lines.growths), static_cast<long long>(lines.failures),
      static_cast<long long>(callers.counted.load()), static_cast<long long>(callers.zeros.load()),
      static_cast<long long>(faults.status500), static_cast<long long>(faults.status503),
      static_cast<long long>(faults.stalls), static_cast<long long>(faults.cutBodies),
      static_cast<long long>(faults.resetsAtAccept),
      static_cast<long long>(faults.resetsBeforeReply),
      static_cast<long long>(faults.refusalWindows), static_cast<long long>(faults.connections),
      static_cast<long long>(faults.healthChecks));

  // The probes must have seen the calls at all, or the rest proves nothing.
  ASSERT_GT(totals.checkouts, 0) << "the check-out probe saw no call";

  EXPECT_LE(largestPool.load(), static_cast<std::size_t>(scenario.poolSize));
  EXPECT_EQ(callers.strange.load(), 0) << "answers other than 0 and the node's count";
  EXPECT_EQ(totals.checkouts, callers.calls.load()) << "one check-out per call";
  EXPECT_EQ(totals.handbacks, totals.checkouts) << "a check-out without its hand-back";
  EXPECT_LE(totals.maxHeld, scenario.countCallers + scenario.explicitCallers);
  EXPECT_TRUE(totals.violations.empty()) << totals.violations.front();
  EXPECT_TRUE(lines.unexpected.empty()) << "unexpected log line: " << lines.unexpected.front();

  EXPECT_TRUE(settled.settled) << "expected " << expectedDials << " dials; " << settled.unaccounted
                               << " running clients are neither in the pool nor stopped";
  EXPECT_EQ(totals.created + totals.failedDials, expectedDials)
      << "dials beyond those that the log lines announce";
  EXPECT_LE(settled.pooled.size(), static_cast<std::size_t>(scenario.poolSize) + 2 * lines.growths)
      << "more handles came out of the pool than could have gone in";
  for (const auto& client : pool_probes::CreatedClients()) {
    if (!client->IsRunning()) {
      EXPECT_TRUE(pool_probes::StoppedByHandBack(client.get()))
          << "a client was stopped other than by a hand-back";
    }
  }
  std::map<const esclient::Client*, int> copies;
  for (const ClientHandle& handle : settled.pooled) {
    if (handle) {
      EXPECT_EQ(++copies[handle.get()], 1) << "a client in the pool twice";
    }
  }

  // Evidence that the run went through every path.
  EXPECT_GT(callers.counted.load(), 0) << "no call counted";
  EXPECT_GT(lines.failures, 0) << "no failed count request";
  EXPECT_GT(lines.replacements, 0) << "no replacement dial";
  EXPECT_GT(lines.growths, 0) << "no growth";
  EXPECT_GT(totals.stops, 0) << "no hand-back stopped a surplus client";
  EXPECT_GT(faults.status500 + faults.status503, 0);
  EXPECT_GT(faults.stalls, 0);
  EXPECT_GT(faults.cutBodies, 0);
  EXPECT_GT(faults.resetsAtAccept + faults.resetsBeforeReply, 0);
  EXPECT_GT(faults.refusalWindows, 0);

  // Quiet the clients before the node goes away; their checks would only fail.
  for (const auto& client : pool_probes::CreatedClients()) client->Stop();
  pool_probes::Reset();
}

INSTANTIATE_TEST_SUITE_P(Stress, PoolUnderFaults,
                         ::testing::Values(Scenario{"PoolOfFour", 4, 6s, 12, 4, 20240611},
                                           Scenario{"PoolOfNone", 0, 3s, 6, 2, 20240612}),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
