// A stand-in search node that misbehaves at random, from a seed: behind a front door that resets
// connections, its count replies are now and then a 500 or a 503, a stall past the client's
// reply bound or a body cut short, and now and then it refuses its health checks for a while.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "tests/stress/faulty_front_door.h"
#include "tests/support/stand_in_node.h"

namespace stress_testing {

struct ChaosSettings {
  std::uint32_t seed = 1;
  std::int64_t documents = 42;  // the count of a healthy reply
  double resetShare = 0.03;
  // Shares of the count replies; the rest are healthy.
  double share500 = 0.08;
  double share503 = 0.08;
  double shareStall = 0.12;
  double shareCutBody = 0.08;
  std::chrono::milliseconds stall{400};
  // Health checks are refused (HEAD status 500) for a window of about `refusal` after a spell
  // of about `healthySpell` in which they pass.
  std::chrono::milliseconds healthySpell{1000};
  std::chrono::milliseconds refusal{200};
};

struct ChaosTally {
  std::int64_t healthy = 0;
  std::int64_t status500 = 0;
  std::int64_t status503 = 0;
  std::int64_t stalls = 0;
  std::int64_t cutBodies = 0;
  std::int64_t refusalWindows = 0;
  std::int64_t resetsAtAccept = 0;
  std::int64_t resetsBeforeReply = 0;
  std::int64_t connections = 0;
  std::int64_t healthChecks = 0;  // HEAD requests that reached the node
};

class ChaosNode {
 public:
  explicit ChaosNode(const ChaosSettings& settings);
  ~ChaosNode();
  ChaosNode(const ChaosNode&) = delete;
  ChaosNode& operator=(const ChaosNode&) = delete;

  std::string Url() const { return frontDoor_->Url(); }
  ChaosTally Tally() const;

 private:
  testing_support::CannedReply DrawCountReply();
  void RefuseHealthChecksNowAndThen();

  const ChaosSettings settings_;
  testing_support::StandInNode node_;
  std::unique_ptr<FaultyFrontDoor> frontDoor_;

  mutable std::mutex mutex_;  // guards the generator, the tally and `stopping_`
  std::condition_variable stopRequested_;
  bool stopping_ = false;
  std::mt19937 random_;
  ChaosTally tally_;
  std::thread healthChaos_;
};

}  // namespace stress_testing
