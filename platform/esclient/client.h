// A small Elasticsearch REST client over libcurl: the part of the REST interface that the search
// pool needs (node health checks and the count request), with HTTP Basic authentication, a fixed
// node list (no discovery), round-robin over healthy nodes and a bounded retry of failed sends.
//
// Every client sends through one process-wide set of libcurl handles, so kept-alive connections
// are reused across clients and threads. No text this client produces ever holds a password.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

namespace esclient {

struct Error {
  std::string message;
  // A failure that the HTTP layer reports as temporary, such as a time-out.
  bool temporary = false;
};

// Where the creation check reads the time and how it pauses between passes over the nodes.
// Empty members mean the steady clock and a real sleep; tests hand in a clock whose time moves
// only when they say, so that what they see does not depend on how long a pass takes.
struct CreationCheckClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> pause;
};

// The waits of a client. The defaults are the production values; tests shorten them.
struct Timing {
  std::chrono::milliseconds creation_check_request{5000};
  std::chrono::milliseconds creation_check_pause{1000};
  std::chrono::milliseconds creation_check_give_up{5000};
  CreationCheckClock creation_check_clock;
  std::chrono::milliseconds health_check_interval{60000};
  std::chrono::milliseconds health_check_request{1000};
  std::chrono::milliseconds retry_delay{100};
  // Bound on the whole count exchange, so that a stalled node cannot hang a caller for ever.
  std::chrono::milliseconds reply_timeout{60000};
};

struct Config {
  std::vector<std::string> urls;  // empty: http://127.0.0.1:9200
  std::string username;
  std::string password;
  int max_retries = 2;
  bool sniff = false;  // node discovery; this client supports only "off"
  Timing timing;
};

// A structured query: the only kind of query that the count request applies. Its source is
// written as the value of the single member "query" of the request body.
class Query {
 public:
  virtual ~Query() = default;
  virtual std::variant<rapidjson::Document, Error> Source() const = 0;
};

struct CountResult {
  std::int64_t count = 0;
  std::optional<Error> error;
};

class Client;
struct CreateResult {
  std::shared_ptr<Client> client;  // empty on failure
  std::optional<Error> error;
};

class Client {
 public:
  // Checks the nodes and starts the periodic health check; blocks until the creation has ended.
  static CreateResult Create(Config config);

  // True from creation until Stop(); whether the nodes answer does not enter into it.
  bool IsRunning() const;

  // Ends the periodic health check, waiting for a check under way. Idempotent.
  void Stop();

  // POST {node}/{escaped index}/_count, with a body only when `query` is given.
  CountResult Count(std::string_view index, const Query* query) const;

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  struct State;  // shared with the health-check thread, which may outlive this object

 private:
  explicit Client(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace esclient
