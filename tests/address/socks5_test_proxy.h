#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace address_testing {

// What one client asked of the proxy.
struct SocksRequest {
  std::vector<std::uint8_t> methods;  // the greeting's method list
  std::uint8_t command = 0;
  std::uint8_t address_type = 0;  // 1 IPv4, 3 domain name, 4 IPv6
  std::string host;               // the name, or the address in text form
  std::uint16_t port = 0;
};

// A SOCKS5 proxy for tests (RFC 1928, method 0 only). It listens on 127.0.0.1 and relays every
// CONNECT to a loopback port chosen by its route; it never dials anything but 127.0.0.1.
class Socks5TestProxy {
 public:
  // Answers the loopback port for a CONNECT target, or 0 to refuse it.
  using Route = std::function<std::uint16_t(const std::string& host, std::uint16_t port)>;

  // listen_port 0 picks an ephemeral port.
  explicit Socks5TestProxy(Route route, std::uint16_t listen_port = 0);
  ~Socks5TestProxy();
  Socks5TestProxy(const Socks5TestProxy&) = delete;
  Socks5TestProxy& operator=(const Socks5TestProxy&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "socks5h://127.0.0.1:<port>"
  std::string Url() const;
  std::vector<SocksRequest> requests() const;

 private:
  void AcceptLoop();
  void Serve(int client);
  bool ReadExact(int fd, void* buffer, std::size_t length);
  bool WriteAll(int fd, const void* buffer, std::size_t length);
  void Relay(int client, int target);

  Route route_;
  testing_support::LoopbackListener listener_;
  int wake_[2] = {-1, -1};  // written once to make every thread stop
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<SocksRequest> requests_;
};

}  // namespace address_testing
