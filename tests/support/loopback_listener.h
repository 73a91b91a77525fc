// A listening TCP socket on 127.0.0.1, the first step of every loopback test server.
#pragma once

#include <cstdint>

namespace testing_support {

class LoopbackListener {
 public:
  struct Options {
    bool reuse_address = false;
    bool reuse_port = false;  // to take over a port another socket with this option holds
  };

  // Listens on `port`, or with 0 on an ephemeral one; throws std::runtime_error when it cannot.
  LoopbackListener(std::uint16_t port, int backlog, Options options);
  LoopbackListener(std::uint16_t port, int backlog) : LoopbackListener(port, backlog, Options{}) {}
  ~LoopbackListener();
  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int fd() const { return fd_; }
  // The port bound, also after Close.
  std::uint16_t port() const { return port_; }
  // Stops listening now: later connections to the port are refused.
  void Close();
  // Waits for the next connection and answers its socket, or -1 once `wake_fd` is readable (the
  // owner's stop signal). A connection that fails before it is accepted is passed over.
  int AcceptUnlessWoken(int wake_fd) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
