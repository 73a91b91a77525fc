// Check-out: hands one client out of the pool, replacing a dead one on the spot and, when the
// pool stays dry, growing the number of clients at most once in every 12 whole seconds.
#include <chrono>

#include "platform/log/logger.h"
#include "shared_kit/elastic/elasticSim.h"

namespace shared_kit::elastic {
namespace {

// Growth needs more than this many whole seconds since the last one.
constexpr std::int64_t kGrowthIntervalSeconds = 12;

bool IsRunning(const ClientHandle& client) { return client && client->IsRunning(); }

// Wall-clock readings may be set back or be arbitrary; wrap like two's complement hardware
// rather than overflow.
std::int64_t WrappingDifference(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace

std::int64_t Elastic::WallClockSeconds() const {
  if (timing.wallClockSeconds) return timing.wallClockSeconds();
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

ClientHandle Elastic::GetEsConn() {
  // The ordinary path: one take and one question to the client; no clock, lock or log.
  const auto deadline = ClientPool::Clock::now() + timing.checkoutWait;
  if (std::optional<ClientHandle> taken = Pool->TakeUntil(deadline)) {
    if (IsRunning(*taken)) return std::move(*taken);
    platform::log::Println("new esclient.", Pool->Size());
    ClientHandle fresh = Dial(dialSettings());
    if (IsRunning(fresh)) return fresh;
    return std::move(*taken);
  }
  return GrowForCaller();
}

ClientHandle Elastic::GrowForCaller() {
  // Held through the growth dial, so that a burst of callers whose waits ran out grows once.
  std::lock_guard lock(lastTimeLock);
  ++ntimeout;
  if (WrappingDifference(WallClockSeconds(), lastTime) <= kGrowthIntervalSeconds) return nullptr;
  // Dated before the dial, however long the dial takes.
  lastTime = WallClockSeconds();
  platform::log::Println("add client..", Pool->Size());
  ClientHandle grown = Dial(dialSettings());
  StartRefillTask(Pool, dialSettings());
  return grown;
}

}  // namespace shared_kit::elastic
