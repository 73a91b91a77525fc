// One HTTP exchange over a borrowed libcurl handle, with the failure sorted by when it happened:
// before any reply, while reading a reply, or by running out of time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace esclient {

struct Credentials {
  std::string username;
  std::string password;
};

struct HttpRequest {
  enum class Method { kHead, kPost };
  Method method = Method::kHead;
  std::string url;  // never holds user information
  const std::optional<Credentials>* credentials = nullptr;
  // POST only: nullopt sends no body at all (Content-Length: 0); a body goes out chunked.
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{0};  // bound on the whole exchange
};

struct HttpReply {
  long status = 0;
  std::string body;  // gzip already unpacked
};

struct HttpFailure {
  enum class Stage {
    kBeforeReply,  // nothing arrived: refused, broken before the status line, ...
    kTimedOut,     // the time limit ran out, before or during the reply
    kDuringReply,  // the status line had arrived
  };
  Stage stage = Stage::kBeforeReply;
  std::string message;
};

std::variant<HttpReply, HttpFailure> Exchange(const HttpRequest& request);

}  // namespace esclient
