/*
 * Runs a hand-written HTTP/1.1 server: one acceptor thread accepts loopback connections and starts
 * a thread for each, which parses each request, records it under the mutex, asks the test's script
 * for an answer and writes that answer out. Every blocking wait polls in short slices and checks
 * `stopping`, so the destructor can stop the acceptor, close the listener and then join each
 * connection thread.
 */
#include "tests/support/scripted_node.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/esclient/status_text.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/requests_with_method.h"

namespace testing_support {
namespace {

// Bounds how long a waiting thread takes to notice `stopping`.
constexpr int kPollMilliseconds = 20;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

ScriptedAnswer ScriptedAnswer::Reply(int status, std::string_view body) {
  std::string bytes =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(esclient::StatusText(status)) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  bytes += body;
  // Not closed after sending, so the client may send its next request on the same connection.
  return {Kind::kBytes, std::move(bytes), false};
}

ScriptedAnswer ScriptedAnswer::Bytes(std::string bytes, bool close_after) {
  return {Kind::kBytes, std::move(bytes), close_after};
}

ScriptedAnswer ScriptedAnswer::CloseWithoutReply() { return {Kind::kCloseWithoutReply, {}, true}; }

ScriptedAnswer ScriptedAnswer::EndlessBody() { return {Kind::kEndlessBody, {}, true}; }

struct ScriptedNode::Impl {
  Script script;
  // Binds an ephemeral port while Impl is built, so the node's constructor throws before any
  // thread exists when no port can be had.
  LoopbackListener listener{0, 64};
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mutex;
  std::vector<std::thread> connections;   // guarded by `mutex`
  std::vector<ScriptedRequest> requests;  // guarded by `mutex`
  int accepted = 0;                       // guarded by `mutex`

  // Waits until `socket` is ready for `events`; false when stopping or on a broken connection.
  bool Await(int socket, short events) const {
    // Any readiness, a hang-up or error included, answers true; the recv or send that follows then
    // sees the failure.
    while (!stopping) {
      pollfd waiting{socket, events, 0};
      const int ready = poll(&waiting, 1, kPollMilliseconds);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Appends at least one byte to `buffer`; false at the end of the connection.
  bool ReadMore(int socket, std::string& buffer) const {
    if (!Await(socket, POLLIN)) return false;
    char chunk[4096];
    const ssize_t n = recv(socket, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  bool SendAll(int socket, std::string_view bytes) const {
    while (!bytes.empty()) {
      if (!Await(socket, POLLOUT)) return false;
      const ssize_t n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `buffer` holds `end` bytes; false at the end of the connection.
  bool ReadUpTo(int socket, std::string& buffer, std::size_t end) const {
    while (buffer.size() < end) {
      if (!ReadMore(socket, buffer)) return false;
    }
    return true;
  }

  // Reads one request (head and body) from the front of `buffer` and removes it; nothing at the
  // end of the connection.
  std::optional<ScriptedRequest> ReadRequest(int socket, std::string& buffer) const {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(socket, buffer)) return std::nullopt;
    }
    // The head keeps the last header's line end, so every header line below ends in \r\n: for "GET
    // /a HTTP/1.1\r\nHost: x\r\n\r\n" it is "GET /a HTTP/1.1\r\nHost: x\r\n", and `at` points just
    // past the blank line.
    const std::string head = buffer.substr(0, head_end + 2);
    std::size_t at = head_end + 4;
    ScriptedRequest request;
    // Taken once the head is complete, before the body is read.
    request.arrival = std::chrono::steady_clock::now();
    const std::size_t first_blank = head.find(' ');
    const std::size_t second_blank = head.find(' ', first_blank + 1);
    request.method = head.substr(0, first_blank);
    request.target = head.substr(first_blank + 1, second_blank - first_blank - 1);

    std::size_t content_length = 0;
    bool chunked = false;
    // Starts after the request line; header names match in any case, and leading blanks of a value
    // are skipped.
    for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
      const std::size_t line_end = head.find("\r\n", line);
      const std::string_view header(head.data() + line, line_end - line);
      const std::size_t colon = header.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = header.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        if (EqualsIgnoringCase(header.substr(0, colon), "Content-Length")) {
          content_length = std::stoul(std::string(value));
        } else if (EqualsIgnoringCase(header.substr(0, colon), "Transfer-Encoding")) {
          chunked = EqualsIgnoringCase(value, "chunked");
        }
      }
      line = line_end + 2;
    }
    if (chunked) {
      for (;;) {
        std::size_t size_end;
        while ((size_end = buffer.find("\r\n", at)) == std::string::npos) {
          if (!ReadMore(socket, buffer)) return std::nullopt;
        }
        const std::size_t size = std::stoul(buffer.substr(at, size_end - at), nullptr, 16);
        // Each chunk is a hex size line, that many bytes and a line end: for "5\r\nhello\r\n" `at`
        // moves 3 + 5 + 2 bytes. The final size-0 chunk takes its own line and the blank line
        // after it.
        at = size_end + 2 + size + 2;
        if (!ReadUpTo(socket, buffer, at)) return std::nullopt;
        if (size == 0) break;
      }
    } else {
      // With neither header, content_length stays 0 and the request has no body.
      at += content_length;
      if (!ReadUpTo(socket, buffer, at)) return std::nullopt;
    }
    // Only this request's bytes go; anything read past them starts the next request on the same
    // connection.
    buffer.erase(0, at);
    return request;
  }

  void SendEndlessBody(int socket) const {
    if (!SendAll(socket,
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n")) {
      return;
    }
    // 0x100000 is 1 << 20, the size of each space-filled chunk; the first chunk is the 6 bytes
    // "[1,2,3", so the array the body opens is never closed.
    const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
    if (!SendAll(socket, "6\r\n[1,2,3\r\n")) return;
    // Ends only when a send fails or the node stops.
    while (SendAll(socket, chunk)) {
    }
  }

  void Serve(int socket, int number) {
    std::string buffer;
    for (;;) {
      std::optional<ScriptedRequest> request = ReadRequest(socket, buffer);
      if (!request) break;
      request->connection = number;
      {
        std::lock_guard lock(mutex);
        // Recorded before the script runs, so the request shows even when the answer closes the
        // connection.
        requests.push_back(*request);
      }
      const ScriptedAnswer answer = script(*request);
      // kCloseWithoutReply sends nothing and leaves through close_after; kEndlessBody returns only
      // once the connection breaks or the node stops.
      if (answer.kind == ScriptedAnswer::Kind::kEndlessBody) SendEndlessBody(socket);
      if (answer.kind == ScriptedAnswer::Kind::kBytes && !SendAll(socket, answer.bytes)) break;
      if (answer.close_after) break;
    }
    close(socket);
  }

  void Accept() {
    while (Await(listener.fd(), POLLIN)) {
      const int socket = accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      std::lock_guard lock(mutex);
      // Numbered under the mutex, so numbers follow acceptance order from 1; a failed accept4
      // takes no number.
      const int number = ++accepted;
      connections.emplace_back([this, socket, number] { Serve(socket, number); });
    }
  }
};

ScriptedNode::ScriptedNode(Script script) : impl_(new Impl) {
  impl_->script = std::move(script);
  // Started after the script is stored, so no connection can run an empty script.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
}

ScriptedNode::~ScriptedNode() {
  impl_->stopping = true;
  // The acceptor is joined first, so no connection thread is added after the swap below.
  impl_->acceptor.join();
  impl_->listener.Close();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  // Each thread ends within a poll slice of `stopping`, unless it is inside a script call, which
  // it finishes first.
  for (std::thread& connection : connections) connection.join();
}

std::string ScriptedNode::Url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->listener.port());
}

std::vector<ScriptedRequest> ScriptedNode::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<ScriptedRequest> ScriptedNode::RequestsWithMethod(std::string_view method) const {
  return WithMethod(Requests(), method);
}

}  // namespace testing_support
