#include "platform/esclient/client.h"

#include <algorithm>
#include <thread>

#include "platform/esclient/check_timer.h"
#include "platform/esclient/client_state.h"
#include "platform/esclient/count_reply.h"
#include "platform/esclient/count_request.h"
#include "platform/esclient/health_check.h"
#include "platform/esclient/node_url.h"

namespace esclient {
namespace {

constexpr char kDefaultNode[] = "http://127.0.0.1:9200";

std::variant<std::vector<NodeAddress>, Error> NodesOf(const std::vector<std::string>& urls) {
  std::vector<NodeAddress> nodes;
  for (const std::string& text : urls) {
    auto parsed = ParseUrl(text);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
      return Error{"node URL \"" + RedactUrl(text) + "\" is not well-formed: " + *reason, false};
    }
    if (auto node = NodeFromUrl(std::get<ParsedUrl>(parsed))) nodes.push_back(std::move(*node));
  }
  return nodes;
}

std::optional<Credentials> CredentialsOf(const Config& config,
                                         const std::vector<NodeAddress>& nodes) {
  if (!config.username.empty() || !config.password.empty()) {
    return Credentials{config.username, config.password};
  }
  for (const NodeAddress& node : nodes) {
    if (node.user_info) {
      return Credentials{node.user_info->username, node.user_info->password.value_or("")};
    }
  }
  return std::nullopt;
}

bool ScheduleNextCheck(std::shared_ptr<Client::State> state);

// One periodic check, on a thread of its own; the next is scheduled when this one has ended.
// A stop either comes before the check begins, which then does not happen, or waits for its end.
void RunPeriodicCheck(std::shared_ptr<Client::State> state) {
  {
    std::lock_guard lock(state->mutex);
    if (state->stopped) return;
    state->checking = true;
  }
  try {
    CheckAllNodes(state->nodes, state->credentials, state->timing.health_check_request);
  } catch (...) {
    // Out of memory, for one: nobody is there to hear of it. The nodes checked before it in this
    // pass keep what the pass found, set aside or taken back; the node being checked and those
    // after it keep their state until the next check, which is scheduled as usual.
  }
  {
    std::lock_guard lock(state->mutex);
    state->checking = false;
    state->wake.notify_all();
    if (state->stopped) return;
  }
  ScheduleNextCheck(std::move(state));
}

// The timer's entry holds the state, so an unstopped client keeps checking after its last
// handle is gone, for as long as the process lives.
bool ScheduleNextCheck(std::shared_ptr<Client::State> state) {
  const auto when = CheckClock::now() + state->timing.health_check_interval;
  return RunAt(when, [state = std::move(state)]() mutable { RunPeriodicCheck(std::move(state)); });
}

// The next node in turn; when all are set aside, they are all tried first.
std::optional<std::size_t> PickNode(Client::State& state) {
  if (auto node = state.nodes.Next()) return node;
  CheckAllNodes(state.nodes, state.credentials, state.timing.health_check_request);
  return state.nodes.Next();
}

std::variant<HttpReply, Error> Send(Client::State& state, const std::string& path,
                                    const std::optional<std::string>& body) {
  const int sendings = std::max(1, state.max_retries);
  for (int sending = 1;; ++sending) {
    const auto node = PickNode(state);
    if (!node) return Error{"no search node is available", false};
    const NodeAddress& address = state.nodes.node(*node);
    HttpFailure failure{HttpFailure::Stage::kBeforeReply, "POST " + address.url + ": no host"};
    if (address.has_host) {
      HttpRequest request;
      request.method = HttpRequest::Method::kPost;
      request.url = address.url + path;
      request.credentials = &state.credentials;
      request.body = body;
      request.timeout = state.timing.reply_timeout;
      auto outcome = Exchange(request);
      if (auto* reply = std::get_if<HttpReply>(&outcome)) return std::move(*reply);
      failure = std::move(std::get<HttpFailure>(outcome));
    }
    switch (failure.stage) {
      case HttpFailure::Stage::kTimedOut:
        return Error{std::move(failure.message), true};
      case HttpFailure::Stage::kDuringReply:
        return Error{std::move(failure.message), false};
      case HttpFailure::Stage::kBeforeReply:
        if (sending >= sendings) {
          state.nodes.SetAside(*node);
          return Error{std::move(failure.message), false};
        }
        std::this_thread::sleep_for(state.timing.retry_delay);
        break;
    }
  }
}

}  // namespace

CreateResult Client::Create(Config config) {
  if (config.max_retries < 0) return {nullptr, Error{"the retry limit must not be negative"}};
  if (config.sniff) return {nullptr, Error{"node discovery is not supported"}};
  if (config.urls.empty()) config.urls.emplace_back(kDefaultNode);
  auto nodes = NodesOf(config.urls);
  if (auto* error = std::get_if<Error>(&nodes)) return {nullptr, std::move(*error)};
  auto credentials = CredentialsOf(config, std::get<0>(nodes));

  auto state = std::make_shared<State>(std::move(std::get<0>(nodes)), std::move(credentials),
                                       config.timing, config.max_retries);
  const Timing& timing = state->timing;
  if (!AwaitFirstAnswer(state->nodes, state->credentials, timing.creation_check_request,
                        timing.creation_check_pause, timing.creation_check_give_up,
                        timing.creation_check_clock)) {
    return {nullptr, Error{"no search node answered the health check"}};
  }
  if (!CheckAllNodes(state->nodes, state->credentials, timing.creation_check_request)) {
    return {nullptr, Error{"no search node passed the second health check"}};
  }
  if (!ScheduleNextCheck(state)) {
    return {nullptr, Error{"cannot start the periodic health check"}};
  }
  return {std::shared_ptr<Client>(new Client(std::move(state))), std::nullopt};
}

Client::Client(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Dropping the last handle leaves the periodic check running: only Stop() ends it.
Client::~Client() = default;

bool Client::IsRunning() const { return state_->running.load(); }

void Client::Stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  state_->running = false;
  state_->wake.notify_all();
  state_->wake.wait(lock, [&] { return !state_->checking; });
}

CountResult Client::Count(std::string_view index, const Query* query) const {
  auto body = CountBody(query);
  if (auto* error = std::get_if<Error>(&body)) return {0, std::move(*error)};
  auto outcome = Send(*state_, CountPath(index), std::get<0>(body));
  if (auto* error = std::get_if<Error>(&outcome)) return {0, std::move(*error)};
  const HttpReply& reply = std::get<HttpReply>(outcome);
  if (reply.status < 200 || reply.status > 299) {
    return {0, Error{ErrorReplyText(reply.status, reply.body)}};
  }
  auto decoded = DecodeCountReply(reply.body);
  if (auto* error = std::get_if<std::string>(&decoded)) return {0, Error{std::move(*error)}};
  return {std::get<CountReply>(decoded).count, std::nullopt};
}

}  // namespace esclient
