#include "tests/stress/chaos_node.h"

namespace stress_testing {
namespace {

std::string CountBody(std::int64_t documents) {
  return R"({"count":)" + std::to_string(documents) +
         R"(,"_shards":{"total":1,"successful":1,"skipped":0,"failed":0}})";
}

std::string ErrorBody(int status) {
  return R"({"error":{"type":"chaos_exception","reason":"injected )" + std::to_string(status) +
         R"("},"status":)" + std::to_string(status) + "}";
}

// Somewhere between half and one and a half times `typical`.
std::chrono::milliseconds Around(std::chrono::milliseconds typical, std::mt19937& random) {
  return std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(
      typical.count() / 2, typical.count() * 3 / 2)(random));
}

}  // namespace

ChaosNode::ChaosNode(const ChaosSettings& settings)
    : settings_(settings), node_(0), random_(settings.seed) {
  node_.SetCountHook([this](const testing_support::RecordedRequest&) { return DrawCountReply(); });
  // The front door draws from a generator of its own, so that its share of the draws does not
  // depend on how the node's replies interleave with it.
  frontDoor_ = std::make_unique<FaultyFrontDoor>(node_.Port(), settings.resetShare,
                                                 settings.seed ^ 0x9e3779b9u);
  healthChaos_ = std::thread([this] { RefuseHealthChecksNowAndThen(); });
}

ChaosNode::~ChaosNode() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopRequested_.notify_all();
  healthChaos_.join();
  frontDoor_.reset();
  node_.Stop();
}

ChaosTally ChaosNode::Tally() const {
  ChaosTally tally;
  {
    std::lock_guard lock(mutex_);
    tally = tally_;
  }
  // The node is asked without our lock held (see RefuseHealthChecksNowAndThen).
  tally.resetsAtAccept = frontDoor_->ResetsAtAccept();
  tally.resetsBeforeReply = frontDoor_->ResetsBeforeReply();
  tally.connections = frontDoor_->Connections();
  tally.healthChecks = static_cast<std::int64_t>(node_.RequestsWithMethod("HEAD").size());
  return tally;
}

testing_support::CannedReply ChaosNode::DrawCountReply() {
  std::lock_guard lock(mutex_);
  double draw = std::uniform_real_distribution<double>(0, 1)(random_);
  auto within = [&draw](double share) {
    draw -= share;
    return draw < 0;
  };
  if (within(settings_.share500)) {
    ++tally_.status500;
    return {500, ErrorBody(500)};
  }
  if (within(settings_.share503)) {
    ++tally_.status503;
    return {503, ErrorBody(503)};
  }
  if (within(settings_.shareStall)) {
    ++tally_.stalls;
    return {200, CountBody(settings_.documents), settings_.stall};
  }
  if (within(settings_.shareCutBody)) {
    ++tally_.cutBodies;
    return {200, CountBody(settings_.documents), std::chrono::milliseconds(0), true};
  }
  ++tally_.healthy;
  return {200, CountBody(settings_.documents)};
}

void ChaosNode::RefuseHealthChecksNowAndThen() {
  // The node's own lock is taken while it calls the count hook, which takes ours; so the node is
  // never called while ours is held.
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopRequested_.wait_for(lock, Around(settings_.healthySpell, random_),
                                [this] { return stopping_; })) {
      break;
    }
    ++tally_.refusalWindows;
    lock.unlock();
    node_.SetHeadStatus(500);
    lock.lock();
    const bool stop = stopRequested_.wait_for(lock, Around(settings_.refusal, random_),
                                              [this] { return stopping_; });
    lock.unlock();
    node_.SetHeadStatus(200);
    lock.lock();
    if (stop) break;
  }
}

}  // namespace stress_testing
