#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/address/test_pki.h"
#include "tests/support/loopback_listener.h"

namespace address_testing {

// A TLS server on 127.0.0.1 for replies that no HTTP server sends: it reads each request's
// headers, writes fixed bytes and ends the connection, either cleanly (TLS close_notify, then
// the socket closes) or by dropping the socket. Connections are served one at a time.
class RawTlsServer {
 public:
  RawTlsServer(const TestPki& pki, std::string reply, bool clean_close);
  ~RawTlsServer();
  RawTlsServer(const RawTlsServer&) = delete;
  RawTlsServer& operator=(const RawTlsServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // Requests whose headers were read whole.
  int requests() const { return requests_; }

 private:
  void AcceptLoop();
  void Serve(int client);

  const std::string reply_;
  const bool clean_close_;
  SSL_CTX* context_ = nullptr;
  testing_support::LoopbackListener listener_;
  int wake_[2] = {-1, -1};  // written once to stop
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace address_testing
