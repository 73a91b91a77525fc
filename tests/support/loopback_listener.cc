#include "tests/support/loopback_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/loopback.h"

namespace testing_support {
namespace {

bool TurnOn(int fd, int option) {
  const int on = 1;
  return setsockopt(fd, SOL_SOCKET, option, &on, sizeof on) == 0;
}

}  // namespace

LoopbackListener::LoopbackListener(std::uint16_t port, int backlog, Options options) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(port);
  socklen_t length = sizeof address;
  // The steps run in order and stop at the first failure; getsockname reads back the port really
  // bound, which differs from `port` when 0 asked for an ephemeral one.
  if (fd_ < 0 || (options.reuse_address && !TurnOn(fd_, SO_REUSEADDR)) ||
      (options.reuse_port && !TurnOn(fd_, SO_REUSEPORT)) ||
      bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, backlog) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved before Close, whose close() may overwrite errno.
    const int error = errno;
    Close();
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(error));
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

// The source is left with no descriptor, so its destructor closes nothing.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    port_ = other.port_;
  }
  return *this;
}

void LoopbackListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int LoopbackListener::AcceptUnlessWoken(int wake_fd) const {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // A pending stop wins over a pending connection, and a failed accept4 falls back to waiting.
    if (fds[1].revents != 0) return -1;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return client;
  }
}

}  // namespace testing_support
