#include "tests/address/test_bed.h"

namespace address_testing {

TestBed::TestBed()
    : pki_(CreateTestPki(dir_.path(), "", "Address Test CA", {kServiceHost, kOtherHost})),
      https_(HttpTestServer::Tls(pki_)),
      http_(HttpTestServer::Plain()) {}

TestBed::~TestBed() {
  // The proxy goes first so that no relayed connection keeps a server's worker busy.
  proxy_.reset();
  // Handlers may still reach the servers through this object until they are stopped.
  https_->Stop();
  http_->Stop();
}

void TestBed::Start() {
  https_->Start();
  http_->Start();
  tls_route_ = https_->port();
  plain_route_ = http_->port();
  proxy_ = std::make_unique<Socks5TestProxy>([this](const std::string&, std::uint16_t port) {
    if (port == 443) return tls_route_.load();
    if (port == 80) return plain_route_.load();
    return std::uint16_t{0};
  });
}

}  // namespace address_testing
