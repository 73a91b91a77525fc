#include "platform/esclient/health_check.h"

#include <thread>

namespace esclient {
namespace {

// The slack is this fraction of a pause.
constexpr int kSlackPerPause = 5;

}  // namespace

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
                      std::chrono::milliseconds give_up, const CreationCheckClock& clock) {
  using Clock = std::chrono::steady_clock;
  const auto now = [&] { return clock.now ? clock.now() : Clock::now(); };
  const auto began = now();
  Clock::duration late{0};  // how much later than asked all pauses so far have ended
  for (;;) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (NodeAnswers(nodes.node(i), credentials, limit)) return true;
    }
    const auto pause_began = now();
    if (clock.pause) {
      clock.pause(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
    const auto pause_ended = now();
    late += pause_ended - pause_began - pause;
    // A pause's own lateness does not count, so that a busy machine cannot end the check a pass
    // early; a small slack covers passes over nodes that refuse at once, while a pass that takes
    // a fraction of a pause makes the pause end count as later than the give-up time.
    if (pause_ended - began - late > give_up + pause / kSlackPerPause) return false;
  }
}

}  // namespace esclient
