// The search-cluster client pool: a bounded pool of Elasticsearch clients that tasks take out,
// use and hand back, with replacement of dead clients, throttled growth when the pool runs dry,
// and the document count.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/esclient/client.h"
#include "platform/queue/bounded_queue.h"
#include "shared_kit/elastic/structured_query.h"

namespace shared_kit::elastic {

// An empty handle stands for a failed dial or for no client.
using ClientHandle = std::shared_ptr<esclient::Client>;
using ClientPool = platform::BoundedQueue<ClientHandle>;

// What a client dial needs, copied out of the record so that a background dial never reads a
// record that may be gone.
struct DialSettings {
  std::vector<std::string> addrs;
  std::string username;
  std::string password;
  esclient::Timing timing;
};

// Creates one search client; the empty handle when the creation fails.
ClientHandle Dial(const DialSettings& settings);

// Adds two freshly dialled handles to the pool in the background, waiting for room as long as it
// takes. Nobody waits for the task.
void StartRefillTask(std::shared_ptr<ClientPool> pool, DialSettings settings);

// The waits and the clock of a pool. The defaults are the production values; tests shorten the
// waits and set the clock.
struct ElasticTiming {
  std::chrono::milliseconds checkoutWait{4000};
  std::chrono::milliseconds handBackWait{1000};
  // Whole seconds since 1970; empty means the system clock.
  std::function<std::int64_t()> wallClockSeconds;
  // The waits of every client that the pool dials.
  esclient::Timing client;
};

class Elastic {
 public:
  std::string S_esurl;
  std::int64_t I_size = 0;
  std::vector<std::string> Addrs;
  // Shared with the refill tasks, which may outlive a call but never touch the record itself.
  std::shared_ptr<ClientPool> Pool;

 private:
  std::int64_t lastTime = 0;
  std::mutex lastTimeLock;
  std::int64_t ntimeout = 0;

 public:
  std::string Username;
  std::string Password;

  ElasticTiming timing;

  // Makes the pool and fills it with I_size dials, one after the other; a failed dial leaves an
  // empty handle. Runs before any other task uses the record.
  void InitElasticSize();

  // Takes a client out of the pool; never fails, but may give an empty handle or a dead client.
  ClientHandle GetEsConn();

  // Hands a client back: into the pool if room comes within the hand-back wait, else stopped.
  void DestoryEsConn(ClientHandle client);

  // The number of documents of `index`, restricted by `query` only when it is a structured query
  // object or a holder of one (structured_query.h); a value of any other kind is not applied, and
  // a holder that gives its query only as a temporary does not compile.
  // 0 when no client, on failure or after a caught exception.
  template <CountQueryValue QueryValue>
  std::int64_t Count(const std::string& index, const QueryValue& query) {
    return CountWithQuery(index, StructuredQueryIn(query));
  }

 private:
  friend class ElasticTestPeer;

  std::int64_t WallClockSeconds() const;
  DialSettings dialSettings() const;
  ClientHandle GrowForCaller();
  std::int64_t CountWithQuery(const std::string& index, const esclient::Query* query);
};

}  // namespace shared_kit::elastic
