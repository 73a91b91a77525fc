#include "tests/support/stand_in_node.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "tests/support/loopback_listener.h"
#include "tests/support/requests_with_method.h"

#if defined(__SANITIZE_THREAD__)
// Reports from inside the prebuilt, uninstrumented httplib: worker threads of two servers meet
// in shared memory that its regex matching fills lazily (libstdc++'s locale caches), ordered by
// atomics ThreadSanitizer cannot see there. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\n";
}
#endif

namespace testing_support {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only a '%' followed by two hex digits is decoded, and any other '%' stays as it is: "a%2Fb"
// gives "a/b", while "a%2" stays "a%2".
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// The index named by a count request target "/{index}/_count", decoded; nothing otherwise.
std::optional<std::string> CountIndex(std::string_view target) {
  // The query is dropped first: "/logs%2A/_count?pretty" gives "logs*", while "/a/b/_count" gives
  // nothing because its index part "a/b" holds a slash.
  target = target.substr(0, target.find('?'));
  constexpr std::string_view kSuffix = "/_count";
  if (!target.starts_with('/') || !target.ends_with(kSuffix)) return std::nullopt;
  const std::string_view index = target.substr(1, target.size() - 1 - kSuffix.size());
  if (index.find('/') != std::string_view::npos) return std::nullopt;
  return PercentDecode(index);
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Base64 with padding: each 3 bytes give 4 characters, and a 1- or 2-byte tail gives 2 or 3
// characters plus "==" or "="; "ab" gives "YWI=".
std::string Base64(std::string_view bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Takes 6 bits per character and emits a byte whenever 8 are held, stopping at the first '=':
// "YWI=" gives "ab". Leftover bits under 8 are dropped, and any character outside the alphabet
// fails.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const char* position = std::strchr(kAlphabet, c);
    // strchr also finds the alphabet's terminating NUL, so '\0' has to be rejected explicitly.
    if (c == '\0' || position == nullptr) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(position - kAlphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The mask drops the older bits still in `buffer`, whose unsigned shifts discard the top
      // bits as it keeps filling.
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

std::optional<std::string> RecordedRequest::BasicUser() const {
  const std::string header = Header("Authorization");
  if (!header.starts_with("Basic ")) return std::nullopt;
  auto decoded = DecodeBase64(std::string_view(header).substr(6));
  if (!decoded) return std::nullopt;
  // With no ':' in the decoded text, the whole text is the user.
  return decoded->substr(0, decoded->find(':'));
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first match in any case wins; an absent header and an empty one both give an empty
    // string, which HasHeader tells apart.
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return EqualsIgnoringCase(header.first, name); });
}

// The fields from `indexes` to `stopping` are guarded by `mutex`; `server` is null while the node
// is stopped.
struct StandInNode::Impl {
  std::optional<Account> account;
  int port = 0;
  std::chrono::seconds keep_alive{0};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, std::int64_t> indexes;
  int head_status = 200;
  std::chrono::milliseconds head_delay{0};
  std::function<CannedReply(const RecordedRequest&)> count_hook;
  std::function<void(const RecordedRequest&)> observer;
  std::vector<RecordedRequest> requests;
  bool recording = true;
  bool stopping = false;

  std::unique_ptr<httplib::Server> server;
  std::thread listener;

  void Handle(const httplib::Request& request, httplib::Response& response);
  void Answer(const CannedReply& reply, httplib::Response& response);
  bool Authorized(const httplib::Request& request) const;
  void Start();
  void Stop();
};

bool StandInNode::Impl::Authorized(const httplib::Request& request) const {
  // Without an account every request passes; otherwise the header must equal "Basic " plus the
  // Base64 of "user:password" exactly.
  if (!account) return true;
  return request.get_header_value("Authorization") ==
         "Basic " + Base64(account->user + ":" + account->password);
}

void StandInNode::Impl::Answer(const CannedReply& reply, httplib::Response& response) {
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mutex);
    // Wakes early once Stop sets `stopping`, so a long delay cannot hold up shutdown; it runs
    // without the mutex held.
    changed.wait_for(lock, reply.delay, [&] { return stopping; });
  }
  response.status = reply.status;
  if (!reply.cut_body) {
    response.set_content(reply.body, "application/json");
    return;
  }
  const std::string body = reply.body;
  // The provider announces the whole size as Content-Length but writes only half, so for a 10-byte
  // body 5 bytes go out. `body` is copied into it because it runs after Answer returns.
  response.set_content_provider(
      body.size(), "application/json", [body](size_t, size_t, httplib::DataSink& sink) {
        sink.write(body.data(), body.size() / 2);
        return false;  // abandons the reply: the connection closes mid-body
      });
}

void StandInNode::Impl::Handle(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.target = request.target;
  recorded.headers.insert(request.headers.begin(), request.headers.end());
  recorded.body = request.body;
  recorded.chunked = EqualsIgnoringCase(request.get_header_value("Transfer-Encoding"), "chunked");
  recorded.arrival = std::chrono::steady_clock::now();

  // Copied under the lock, so a concurrent SetRequestObserver cannot replace it while it runs.
  std::function<void(const RecordedRequest&)> observe;
  {
    std::lock_guard lock(mutex);
    observe = observer;
  }
  // Outside the lock, so that an observer may change how this very request is answered.
  if (observe) observe(recorded);

  CannedReply reply;
  {
    std::lock_guard lock(mutex);
    // Recorded before authorization, so rejected requests also show in Requests and count for
    // WaitForRequests.
    if (recording) {
      requests.push_back(recorded);
      changed.notify_all();
    }
    if (!Authorized(request)) {
      response.status = 401;
      response.set_header("WWW-Authenticate", "Basic realm=\"security\"");
      response.set_content(
          R"({"error":{"type":"security_exception","reason":"unable to authenticate user"},)"
          R"("status":401})",
          "application/json");
      return;
    }
    const std::string_view path =
        std::string_view(request.target).substr(0, std::string_view(request.target).find('?'));
    const auto index = CountIndex(request.target);
    // The path without its query picks the route. HEAD reaches this handler through httplib's Get
    // routes, since no Head route is registered.
    if (request.method == "HEAD" && path == "/") {
      reply = {head_status, "", head_delay};
    } else if (request.method == "GET" && path == "/") {
      response.set_content(
          R"({"name":"stand-in","cluster_name":"stand-in","version":{"number":"7.17.0"},)"
          R"("tagline":"You Know, for Search"})",
          "application/json");
      return;
    } else if (request.method == "POST" && index && count_hook) {
      reply = count_hook(recorded);
    } else if (request.method == "POST" && index && indexes.count(*index)) {
      reply.body = R"({"count":)" + std::to_string(indexes.at(*index)) +
                   R"(,"_shards":{"total":1,"successful":1,"skipped":0,"failed":0}})";
    } else if (request.method == "POST" && index) {
      reply.status = 404;
      const std::string name = JsonEscape(*index);
      reply.body = R"({"error":{"root_cause":[],"type":"index_not_found_exception",)"
                   R"("reason":"no such index [)" +
                   name + R"(]","index":")" + name + R"("},"status":404})";
    } else {
      reply.status = 404;
      reply.body = R"({"error":"no handler found for )" + JsonEscape(request.method) + " " +
                   JsonEscape(request.target) + R"(","status":404})";
    }
  }
  // Outside the lock, since Answer may wait on the same mutex for the reply's delay.
  Answer(reply, response);
}

void StandInNode::Impl::Start() {
  // Does nothing while a server runs; otherwise builds a fresh server, Stop having dropped the
  // last one.
  if (server) return;
  {
    std::lock_guard lock(mutex);
    // Cleared so delays wait again after a Stop and a new Start.
    stopping = false;
  }
  server = std::make_unique<httplib::Server>();
  // Up to 64 worker threads; the huge keep-alive count means a kept-alive connection is in
  // practice never closed for its number of requests.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server->set_keep_alive_max_count(1000000);
  server->set_keep_alive_timeout(keep_alive.count());
  // Headers and body go out in separate writes; Nagle would hold the body for a delayed ACK.
  server->set_tcp_nodelay(true);
  // The accept loop polls, so that a stop right after the start cannot leave it blocked in
  // accept() on a socket that the stop has already closed.
  server->set_idle_interval(0, 50'000);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    Handle(request, response);
  };
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);
  server->Patch(".*", handler);
  if (port == 0) {
    // The ephemeral port is stored in `port`, so a Start after Stop binds that same port again.
    port = server->bind_to_any_port("127.0.0.1");
    if (port < 0) throw std::runtime_error("stand-in node: cannot bind a port");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    throw std::runtime_error("stand-in node: cannot bind port " + std::to_string(port));
  }
  // The socket listens from here on; connections wait in the backlog until accepted.
  listener = std::thread([server = server.get()] { server->listen_after_bind(); });
  // A stop before the accept loop runs would be lost, and the loop would never end.
  while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void StandInNode::Impl::Stop() {
  if (!server) return;
  {
    std::lock_guard lock(mutex);
    // Set and notified first, so handlers waiting out a delay return and do not hold up the
    // shutdown.
    stopping = true;
    changed.notify_all();
  }
  server->stop();
  listener.join();
  // Dropping the server lets the next Start build a new one.
  server.reset();
}

StandInNode::StandInNode(int port, std::optional<Account> account, std::chrono::seconds keep_alive)
    : impl_(new Impl) {
  // Set before Start, which reads `port` and `keep_alive`; `account` is read by each request.
  impl_->port = port;
  impl_->keep_alive = keep_alive;
  impl_->account = std::move(account);
  impl_->Start();
}

StandInNode::~StandInNode() { impl_->Stop(); }

void StandInNode::Start() { impl_->Start(); }
void StandInNode::Stop() { impl_->Stop(); }
int StandInNode::Port() const { return impl_->port; }
std::string StandInNode::Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

void StandInNode::SetIndex(const std::string& name, std::int64_t count) {
  std::lock_guard lock(impl_->mutex);
  impl_->indexes[name] = count;
}

void StandInNode::SetHeadStatus(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->head_status = status;
}

void StandInNode::SetHeadDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->head_delay = delay;
}

void StandInNode::SetCountHook(std::function<CannedReply(const RecordedRequest&)> hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->count_hook = std::move(hook);
}

void StandInNode::SetCountReply(CannedReply reply) {
  // Every count request then gets a copy of the same reply, whatever its index.
  SetCountHook([reply](const RecordedRequest&) { return reply; });
}

void StandInNode::SetRequestObserver(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

void StandInNode::SetRecording(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->recording = on;
}

std::vector<RecordedRequest> StandInNode::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> StandInNode::RequestsWithMethod(std::string_view method) const {
  return WithMethod(Requests(), method);
}

void StandInNode::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

bool StandInNode::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts recorded requests since construction or the last ClearRequests; Handle notifies
  // `changed` for each one recorded.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

struct ClosingListener::Impl {
  // The stand-in node's sockets carry SO_REUSEPORT; taking over its port needs the same.
  explicit Impl(int port)
      : socket(static_cast<std::uint16_t>(port), 64, {.reuse_address = true, .reuse_port = true}) {}

  LoopbackListener socket;
  std::atomic<bool> stop{false};
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> accepted;

  void Run() {
    while (!stop) {
      pollfd waiting{socket.fd(), POLLIN, 0};
      // Polls in 20 ms slices, so the destructor's `stop` is seen within one slice; a failed
      // accept is skipped.
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int connection = accept(socket.fd(), nullptr, nullptr);
      if (connection < 0) continue;
      {
        std::lock_guard lock(mutex);
        // Stamped at acceptance, before the connection is closed.
        accepted.push_back(std::chrono::steady_clock::now());
      }
      close(connection);
    }
  }
};

ClosingListener::ClosingListener(int port) : impl_(new Impl(port)) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

ClosingListener::~ClosingListener() {
  impl_->stop = true;
  impl_->thread.join();
  // Joined before the socket closes, so Run never polls a closed descriptor.
  impl_->socket.Close();
}

// The port really bound, which is an ephemeral one when 0 was asked.
int ClosingListener::Port() const { return impl_->socket.port(); }

std::vector<std::chrono::steady_clock::time_point> ClosingListener::Accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

}  // namespace testing_support
