// Test access to the pool's private bookkeeping, and shortened waits.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "shared_kit/elastic/elasticSim.h"

namespace shared_kit::elastic {

class ElasticTestPeer {
 public:
  static std::int64_t lastTime(Elastic& es) {
    std::lock_guard lock(es.lastTimeLock);
    return es.lastTime;
  }
  static void setLastTime(Elastic& es, std::int64_t value) {
    std::lock_guard lock(es.lastTimeLock);
    es.lastTime = value;
  }
  static std::int64_t ntimeout(Elastic& es) {
    std::lock_guard lock(es.lastTimeLock);
    return es.ntimeout;
  }
  static std::mutex& lastTimeLock(Elastic& es) { return es.lastTimeLock; }
};

}  // namespace shared_kit::elastic

namespace elastic_testing {

using namespace std::chrono_literals;

// Dials against nothing fail within a few milliseconds; live dials behave as in production.
inline esclient::Timing FastClientTiming() {
  esclient::Timing timing;
  timing.creation_check_request = 2s;
  timing.creation_check_pause = 10ms;
  timing.creation_check_give_up = 0ms;
  timing.health_check_interval = 1h;
  timing.health_check_request = 1s;
  timing.retry_delay = 100ms;
  timing.reply_timeout = 5s;
  return timing;
}

inline shared_kit::elastic::ElasticTiming FastTiming() {
  shared_kit::elastic::ElasticTiming timing;
  timing.checkoutWait = 200ms;
  timing.handBackWait = 200ms;
  timing.client = FastClientTiming();
  return timing;
}

// A URL where nothing listens: every dial against it fails at once.
inline constexpr const char* kDeadNodeUrl = "http://127.0.0.1:1";

// A record with the fast waits whose pool has been filled against `esurl`.
inline std::unique_ptr<shared_kit::elastic::Elastic> FilledPool(std::string esurl,
                                                                std::int64_t size,
                                                                std::string username = {},
                                                                std::string password = {}) {
  auto es = std::make_unique<shared_kit::elastic::Elastic>();
  es->S_esurl = std::move(esurl);
  es->I_size = size;
  es->Username = std::move(username);
  es->Password = std::move(password);
  es->timing = FastTiming();
  es->InitElasticSize();
  return es;
}

}  // namespace elastic_testing
