// Stands in for the proxy and the geocoding service of the real program inside a private network
// namespace: a SOCKS5 proxy on 127.0.0.1:<port> that sends every CONNECT to port 443 to an
// HTTPS server answering /search with a fixed body.
//
//   address_test_server <dir> <port> [<body file>] [--gzip | --endless]
//
// With --gzip the body file is sent as it is, marked as gzip-coded. With --endless the body is
// sent over and over, uncoded, until the client goes away: a reply that never ends.
//
// Writes <dir>/ca.pem (the authority to trust) and then <dir>/ready; on SIGTERM or SIGINT
// writes what the proxy was asked, one line per CONNECT, to <dir>/socks.log, what the service saw
// (each TLS server name, then each request line with its headers) to <dir>/service.log, and ends.

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "tests/address/http_test_server.h"
#include "tests/address/socks5_test_proxy.h"
#include "tests/address/test_bed.h"
#include "tests/address/test_pki.h"

namespace {

constexpr char kDefaultBody[] =
    R"([{"place_id":1,"lat":"40.0019","lon":"116.3264","display_name":"清华大学"}])";

constexpr std::size_t kEndlessBlockSize = 65536;

// Filled in by the HTTP layer itself rather than sent by the client.
const std::set<std::string> kNotSent = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

std::string Describe(const address_testing::SocksRequest& request) {
  std::ostringstream line;
  line << "methods=";
  for (const std::uint8_t method : request.methods) line << static_cast<int>(method) << ';';
  line << " command=" << static_cast<int>(request.command)
       << " type=" << static_cast<int>(request.address_type) << " host=" << request.host
       << " port=" << request.port;
  return line.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s <dir> <port> [<body file>] [--gzip | --endless]\n", argv[0]);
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
  std::string body = kDefaultBody;
  bool gzip_coded = false;
  bool endless = false;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--gzip") {
      gzip_coded = true;
      continue;
    }
    if (std::string(argv[i]) == "--endless") {
      endless = true;
      continue;
    }
    std::ifstream file(argv[i], std::ios::binary);
    body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  const address_testing::TestPki pki =
      address_testing::CreateTestPki(dir, "", "Address Test CA", {address_testing::kServiceHost});
  auto server = address_testing::HttpTestServer::Tls(pki);
  // Written a block at a time, so that the server keeps up with any reader.
  std::string endless_block;
  if (endless && body.empty()) body = " ";
  while (endless && endless_block.size() < kEndlessBlockSize) endless_block += body;
  server->routes().Get("/search", [&](const httplib::Request&, httplib::Response& response) {
    if (endless) {
      // A type that the server leaves uncompressed.
      response.set_chunked_content_provider(
          "application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            return sink.write(endless_block.data(), endless_block.size());
          });
    } else if (gzip_coded) {
      response.set_header("Content-Encoding", "gzip");
      response.set_content(body, "application/octet-stream");
    } else {
      response.set_content(body, "application/json");
    }
  });
  server->Start();
  const std::uint16_t server_port = server->port();
  address_testing::Socks5TestProxy proxy(
      [server_port](const std::string&, std::uint16_t target_port) {
        return target_port == 443 ? server_port : std::uint16_t{0};
      },
      port);
  std::ofstream(dir + "/ready.tmp") << "ready\n";
  std::rename((dir + "/ready.tmp").c_str(), (dir + "/ready").c_str());

  int received = 0;
  sigwait(&stop_signals, &received);
  server->Stop();

  std::ofstream socks_log(dir + "/socks.log");
  for (const address_testing::SocksRequest& request : proxy.requests()) {
    socks_log << Describe(request) << '\n';
  }
  std::ofstream service_log(dir + "/service.log");
  for (const std::string& name : server->server_names()) {
    service_log << "TLS server name: " << name << '\n';
  }
  for (const address_testing::SeenRequest& request : server->requests()) {
    service_log << request.method << ' ' << request.target << '\n';
    for (const auto& [name, value] : request.headers) {
      if (!kNotSent.contains(name)) service_log << name << ": " << value << '\n';
    }
  }
  return 0;
}
