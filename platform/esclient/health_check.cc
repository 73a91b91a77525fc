#include "platform/esclient/health_check.h"

#include <thread>

namespace esclient {

bool NodeAnswers(const NodeAddress& node, const std::optional<Credentials>& credentials,
                 std::chrono::milliseconds limit) {
  if (!node.has_host) return false;
  HttpRequest request;
  request.method = HttpRequest::Method::kHead;
  request.url = node.url;
  request.credentials = &credentials;
  request.timeout = limit;
  const auto outcome = Exchange(request);
  const auto* reply = std::get_if<HttpReply>(&outcome);
  return reply != nullptr && reply->status >= 200 && reply->status <= 299;
}

bool CheckAllNodes(NodeSet& nodes, const std::optional<Credentials>& credentials,
                   std::chrono::milliseconds limit) {
  bool any_passed = false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (NodeAnswers(nodes.node(i), credentials, limit)) {
      nodes.TakeBack(i);
      any_passed = true;
    } else {
      nodes.SetAside(i);
    }
  }
  return any_passed;
}

bool AwaitFirstAnswer(const NodeSet& nodes, const std::optional<Credentials>& credentials,
                      std::chrono::milliseconds limit, std::chrono::milliseconds pause,
                      std::chrono::milliseconds give_up) {
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (NodeAnswers(nodes.node(i), credentials, limit)) return true;
    }
    std::this_thread::sleep_for(pause);
    // Time is counted in whole pauses, so that a few milliseconds of timer slack cannot end the
    // check one pause early: with fast-failing nodes it gives up at the sixth pause end.
    const auto pauses = (std::chrono::steady_clock::now() - began) / pause;
    if (pauses * pause > give_up) return false;
  }
}

}  // namespace esclient
