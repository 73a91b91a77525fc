#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/address/http_test_server.h"
#include "tests/address/socks5_test_proxy.h"
#include "tests/address/temp_dir.h"
#include "tests/address/test_pki.h"

namespace address_testing {

inline constexpr char kServiceHost[] = "nominatim.openstreetmap.org";
// A second name in the server's certificate, for redirects to another host.
inline constexpr char kOtherHost[] = "maps.example.test";

// Everything a request of the program meets, on loopback: a SOCKS5 proxy that sends port 443 to
// an HTTPS server and port 80 to a plain HTTP server, whatever the host name, and the test
// authority that the HTTPS server's certificate comes from.
class TestBed {
 public:
  TestBed();
  ~TestBed();

  HttpTestServer& https() { return *https_; }
  HttpTestServer& http() { return *http_; }
  // Starts both servers and the proxy; add the servers' handlers first.
  void Start();
  Socks5TestProxy& proxy() { return *proxy_; }

  const std::string& ca_bundle() const { return pki_.ca_cert; }
  const TempDir& dir() const { return dir_; }
  const TestPki& pki() const { return pki_; }

  // Sends CONNECTs to port 443 to another loopback port from now on (0: refuse them).
  void RouteTlsTo(std::uint16_t port) { tls_route_ = port; }

 private:
  TempDir dir_;
  TestPki pki_;
  std::unique_ptr<HttpTestServer> https_;
  std::unique_ptr<HttpTestServer> http_;
  std::atomic<std::uint16_t> tls_route_{0};
  std::atomic<std::uint16_t> plain_route_{0};
  std::unique_ptr<Socks5TestProxy> proxy_;
};

}  // namespace address_testing
