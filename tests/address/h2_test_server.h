#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "tests/address/temp_dir.h"
#include "tests/address/test_pki.h"

namespace address_testing {

// An HTTP/2-only TLS server on 127.0.0.1: Debian's nghttpd serving files, each path answered
// with its file whatever the query.
class H2TestServer {
 public:
  // files: path below the root (such as "search") to content.
  H2TestServer(const TestPki& pki, const std::map<std::string, std::string>& files);
  ~H2TestServer();
  H2TestServer(const H2TestServer&) = delete;
  H2TestServer& operator=(const H2TestServer&) = delete;

  static bool Available();
  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }

 private:
  void Launch(const TestPki& pki);

  TempDir root_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace address_testing
