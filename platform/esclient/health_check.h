// Node health checks: a HEAD request for the node URL itself, passed by any 2xx status.
#pragma once

#include <chrono>
#include <optional>

#include "platform/esclient/client.h"
#include "platform/esclient/http_exchange.h"
#include "platform/esclient/node_set.h"

namespace esclient {

bool NodeAnswers(const NodeAddress& node, const std::optional<Credentials>& credentials,
                 std::chrono::milliseconds limit);

// Tries every node once, in turn: a failing node is set aside, a passing one taken back.
// Answers whether any node passed.
bool CheckAllNodes(NodeSet& nodes, const std::optional<Credentials>& credentials,
                   std::chrono::milliseconds limit);

// The check that a new client makes before it answers: passes over the nodes until one answers,
// pausing between passes, and gives up when a pause ends later than `give_up` after the start.
bool AwaitFirstAnswer(const NodeSet& nodes, const std::optional<Credentials>& credentials,
                      std::chrono::milliseconds limit, std::chrono::milliseconds pause,
                      std::chrono::milliseconds give_up, const CreationCheckClock& clock);

}  // namespace esclient
