#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/address/test_pki.h"

namespace address_testing {

// One request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  httplib::Headers headers;

  bool Has(const std::string& name) const { return headers.count(name) > 0; }
  std::string Header(const std::string& name) const;
};

// An HTTP/1.1 server on 127.0.0.1 (cpp-httplib), with TLS when given a certificate. It records
// every request and, under TLS, the server name and ALPN protocols that clients offered.
class HttpTestServer {
 public:
  static std::unique_ptr<HttpTestServer> Tls(const TestPki& pki);
  static std::unique_ptr<HttpTestServer> Plain();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Add handlers before Start().
  httplib::Server& routes() { return *server_; }
  void Start();
  // Ends paused handlers and stops serving; waits for every handler to return.
  void Stop();
  std::uint16_t port() const { return port_; }

  std::vector<SeenRequest> requests() const;
  std::vector<std::string> server_names() const;
  std::vector<std::vector<std::string>> alpn_offers() const;

  // Waits for the duration, returning early (false) once the server is stopping; lets handlers
  // stall without holding up the end of a test.
  bool Pause(std::chrono::milliseconds duration);

 private:
  explicit HttpTestServer(std::unique_ptr<httplib::Server> server);
  void WatchTls(SSL_CTX* context);
  static int OnServerName(SSL* ssl, int* alert, void* self);
  static int OnAlpn(SSL* ssl, const unsigned char** out, unsigned char* out_length,
                    const unsigned char* in, unsigned in_length, void* self);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<SeenRequest> requests_;
  std::vector<std::string> server_names_;
  std::vector<std::vector<std::string>> alpn_offers_;
};

}  // namespace address_testing
