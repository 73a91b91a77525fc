// The geocoding service and the proxy that `address` meets in the demo, inside a private network
// namespace: a SOCKS5 proxy on 127.0.0.1:<port> that sends every CONNECT to port 443 to an HTTPS
// server, whose certificate names the service's host and comes from a fresh test authority, and
// which answers /search with one place. It shows what reached it, so the demo can print it.
//
//   demo_geocoding_service <dir> <port>
//
// Writes <dir>/ca.pem (the authority to trust) and then <dir>/ready; on SIGTERM or SIGINT writes
// what the proxy was asked to <dir>/proxy.log, the requests the service saw, each with the TLS
// server name and then its request line and headers, to <dir>/service.log, and ends.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "tests/address/http_test_server.h"
#include "tests/address/socks5_test_proxy.h"
#include "tests/address/test_bed.h"
#include "tests/address/test_pki.h"

namespace {

constexpr char kPlace[] =
    R"([{"place_id":1,"lat":"40.0019","lon":"116.3264","display_name":"清华大学"}])";

// Filled in by the HTTP layer itself rather than sent by the client.
const std::set<std::string> kNotSent = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <dir> <port>\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string dir = argv[1];
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  const address_testing::TestPki pki =
      address_testing::CreateTestPki(dir, "", "Demo Test CA", {address_testing::kServiceHost});
  auto service = address_testing::HttpTestServer::Tls(pki);
  service->routes().Get("/search", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(kPlace, "application/json");
  });
  service->Start();
  const std::uint16_t service_port = service->port();
  address_testing::Socks5TestProxy proxy(
      [service_port](const std::string&, std::uint16_t target_port) {
        return target_port == 443 ? service_port : std::uint16_t{0};
      },
      port);
  std::ofstream(dir + "/ready.tmp") << "ready\n";
  std::rename((dir + "/ready.tmp").c_str(), (dir + "/ready").c_str());

  int received = 0;
  sigwait(&stop_signals, &received);
  service->Stop();

  std::ofstream proxy_log(dir + "/proxy.log");
  for (const address_testing::SocksRequest& request : proxy.requests()) {
    proxy_log << "CONNECT " << request.host << ':' << request.port
              << (request.address_type == 3 ? " (by host name)" : " (by address)") << '\n';
  }
  std::ofstream service_log(dir + "/service.log");
  for (const std::string& name : service->server_names()) {
    service_log << "TLS server name: " << name << '\n';
  }
  for (const address_testing::SeenRequest& request : service->requests()) {
    service_log << request.method << ' ' << request.target << '\n';
    for (const auto& [name, value] : request.headers) {
      if (!kNotSent.contains(name)) service_log << name << ": " << value << '\n';
    }
  }
  return 0;
}
