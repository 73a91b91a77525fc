// A loopback HTTP/1.1 server whose answers a test writes out byte by byte, for what a well-behaved
// server library cannot do: close a kept-alive connection without a reply, cut a reply inside its
// headers, send a body that never ends. Records every request it reads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct ScriptedRequest {
  std::string method;
  std::string target;
  int connection = 0;                             // numbered from 1 in the order of acceptance
  std::chrono::steady_clock::time_point arrival;  // taken before anything is answered
};

struct ScriptedAnswer {
  enum class Kind {
    kBytes,              // `bytes` as they are, then the connection stays open unless `close_after`
    kCloseWithoutReply,  // close the connection at once
    kEndlessBody,        // a 200 with a chunked body that never ends
  };
  Kind kind = Kind::kBytes;
  std::string bytes;
  bool close_after = false;

  // A whole reply with a Content-Length, on a connection that is kept alive.
  static ScriptedAnswer Reply(int status, std::string_view body);
  static ScriptedAnswer Bytes(std::string bytes, bool close_after);
  static ScriptedAnswer CloseWithoutReply();
  static ScriptedAnswer EndlessBody();
};

class ScriptedNode {
 public:
  using Script = std::function<ScriptedAnswer(const ScriptedRequest&)>;

  // Starts at once on an ephemeral port of 127.0.0.1. `script` runs on a connection's thread.
  explicit ScriptedNode(Script script);
  ~ScriptedNode();
  ScriptedNode(const ScriptedNode&) = delete;
  ScriptedNode& operator=(const ScriptedNode&) = delete;

  std::string Url() const;  // "http://127.0.0.1:<port>"
  std::vector<ScriptedRequest> Requests() const;
  std::vector<ScriptedRequest> RequestsWithMethod(std::string_view method) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
