// What a client shares with its periodic health check. The check holds its own reference, so the
// state outlives the last handle of a client that was never stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/esclient/client.h"
#include "platform/esclient/http_exchange.h"
#include "platform/esclient/node_set.h"

namespace esclient {

struct Client::State {
  State(std::vector<NodeAddress> node_list, std::optional<Credentials> account, Timing waits,
        int retries)
      : nodes(std::move(node_list)),
        credentials(std::move(account)),
        timing(waits),
        max_retries(retries) {}

  NodeSet nodes;
  const std::optional<Credentials> credentials;
  const Timing timing;
  const int max_retries;

  std::atomic<bool> running{true};
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;   // guarded by `mutex`
  bool checking = false;  // a periodic check is under way; guarded by `mutex`
};

}  // namespace esclient
