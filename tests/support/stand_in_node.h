// A stand-in Elasticsearch node on 127.0.0.1 for tests: answers the health check (HEAD /), the
// cluster info (GET /) and count requests (POST /{index}/_count), optionally behind a Basic
// account, and records every request it receives. It can be stopped and started again on the
// same port, to play a node that goes down and comes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string target;                               // the request target as sent, not decoded
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;                                 // chunks already joined
  bool chunked = false;
  std::chrono::steady_clock::time_point arrival;

  // The first value of a header, by case-insensitive name; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The user name of a Basic Authorization header; nothing without one.
  std::optional<std::string> BasicUser() const;
};

// A made-up answer to a count request.
struct CannedReply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before answering (cut short by Stop)
  bool cut_body = false;  // send the headers and half of the body, then close the connection
};

class StandInNode {
 public:
  struct Account {
    std::string user;
    std::string password;
  };

  // Starts at once, on `port` or, with 0, on an ephemeral port. An idle kept-alive connection is
  // closed after `keep_alive` (0: about 10 ms); Stop waits that long for idle connections.
  explicit StandInNode(int port = 0, std::optional<Account> account = std::nullopt,
                       std::chrono::seconds keep_alive = std::chrono::seconds(0));
  ~StandInNode();
  StandInNode(const StandInNode&) = delete;
  StandInNode& operator=(const StandInNode&) = delete;

  // Stop closes the port; Start opens the same port again. Both are no-ops when already so.
  void Start();
  void Stop();

  int Port() const;
  std::string Url() const;  // "http://127.0.0.1:<port>"

  void SetIndex(const std::string& name, std::int64_t count);
  void SetHeadStatus(int status);                      // the status of HEAD /; 200 by default
  void SetHeadDelay(std::chrono::milliseconds delay);  // before answering HEAD / (cut by Stop)
  // Answers every count request by `hook` instead of the index table; nullptr restores it.
  void SetCountHook(std::function<CannedReply(const RecordedRequest&)> hook);
  void SetCountReply(CannedReply reply);  // a hook that always gives `reply`

  // Called with every request before it is answered, on the server's thread, unlocked.
  void SetRequestObserver(std::function<void(const RecordedRequest&)> observer);

  // Whether requests are kept for Requests(); on by default. Long runs turn it off.
  void SetRecording(bool on);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsWithMethod(std::string_view method) const;
  void ClearRequests();
  // Waits until at least `count` requests have been recorded; false on time-out.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Accepts connections on 127.0.0.1 and closes each at once, before any reply: a node whose
// connections break before the status line. Records the time of each accepted connection.
class ClosingListener {
 public:
  explicit ClosingListener(int port = 0);
  ~ClosingListener();
  ClosingListener(const ClosingListener&) = delete;
  ClosingListener& operator=(const ClosingListener&) = delete;

  int Port() const;
  std::vector<std::chrono::steady_clock::time_point> Accepted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

std::string Base64(std::string_view bytes);
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace testing_support
