#include "tests/address/socks5_test_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/loopback.h"

namespace address_testing {
namespace {

using testing_support::Loopback;

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kNoAuthentication = 0;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kSucceeded = 0;
constexpr std::uint8_t kConnectionRefused = 5;
constexpr std::uint8_t kCommandNotSupported = 7;

int DialLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = Loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Socks5TestProxy::Socks5TestProxy(Route route, std::uint16_t listen_port)
    : route_(std::move(route)), listener_(listen_port, 64, {.reuse_address = true}) {
  if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

Socks5TestProxy::~Socks5TestProxy() {
  const char stop = 's';
  (void)!write(wake_[1], &stop, 1);
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  close(wake_[0]);
  close(wake_[1]);
}

std::string Socks5TestProxy::Url() const { return "socks5h://127.0.0.1:" + std::to_string(port()); }

std::vector<SocksRequest> Socks5TestProxy::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void Socks5TestProxy::AcceptLoop() {
  for (;;) {
    const int client = listener_.AcceptUnlessWoken(wake_[0]);
    if (client < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, client] { Serve(client); });
  }
}

bool Socks5TestProxy::ReadExact(int fd, void* buffer, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    const ssize_t got = read(fd, bytes, length);
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool Socks5TestProxy::WriteAll(int fd, const void* buffer, std::size_t length) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t sent = send(fd, bytes, length, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

void Socks5TestProxy::Serve(int client) {
  SocksRequest request;
  std::uint8_t head[4];
  const auto reply = [&](std::uint8_t code) {
    const std::uint8_t answer[10] = {kVersion, code, 0, 1, 127, 0, 0, 1, 0, 0};
    return WriteAll(client, answer, sizeof answer);
  };

  bool ok = ReadExact(client, head, 2) && head[0] == kVersion;
  if (ok) {
    request.methods.resize(head[1]);
    ok = ReadExact(client, request.methods.data(), request.methods.size());
  }
  bool offers_no_authentication = false;
  for (const std::uint8_t method : request.methods) {
    offers_no_authentication = offers_no_authentication || method == kNoAuthentication;
  }
  if (ok) {
    const std::uint8_t choice[2] = {
        kVersion, offers_no_authentication ? kNoAuthentication : kNoAcceptableMethod};
    ok = WriteAll(client, choice, 2) && offers_no_authentication;
  }
  ok = ok && ReadExact(client, head, 4) && head[0] == kVersion;
  if (ok) {
    request.command = head[1];
    request.address_type = head[3];
    if (head[3] == 1) {
      std::uint8_t ip[4];
      ok = ReadExact(client, ip, 4);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, ip, text, sizeof text);
      request.host = text;
    } else if (head[3] == 3) {
      std::uint8_t length = 0;
      ok = ReadExact(client, &length, 1);
      request.host.resize(length);
      ok = ok && ReadExact(client, request.host.data(), length);
    } else if (head[3] == 4) {
      std::uint8_t ip[16];
      ok = ReadExact(client, ip, 16);
      char text[INET6_ADDRSTRLEN] = {};
      inet_ntop(AF_INET6, ip, text, sizeof text);
      request.host = text;
    } else {
      ok = false;
    }
  }
  std::uint8_t port[2];
  ok = ok && ReadExact(client, port, 2);
  if (ok) {
    request.port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }

  int target = -1;
  if (ok && request.command != kConnect) {
    reply(kCommandNotSupported);
  } else if (ok) {
    const std::uint16_t target_port = route_(request.host, request.port);
    target = target_port == 0 ? -1 : DialLoopback(target_port);
    if (!reply(target < 0 ? kConnectionRefused : kSucceeded) && target >= 0) {
      close(target);
      target = -1;
    }
  }
  if (target >= 0) {
    Relay(client, target);
    close(target);
  }
  close(client);
}

void Socks5TestProxy::Relay(int client, int target) {
  std::uint8_t buffer[16384];
  for (;;) {
    pollfd fds[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0 || !WriteAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(got))) return;
    }
  }
}

}  // namespace address_testing
