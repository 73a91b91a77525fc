#pragma once

#include <string>
#include <vector>

namespace address_testing {

// Paths of the PEM files of a test certificate authority and of one server certificate that it
// signed.
struct TestPki {
  std::string ca_cert;      // the authority's certificate: the trust store of a test
  std::string server_cert;  // the server's certificate
  std::string server_key;   // the server's private key
};

// Creates a fresh authority named ca_name and a server certificate for dns_names (its first name
// is also the subject's common name), writing the files into dir with the given file prefix.
TestPki CreateTestPki(const std::string& dir, const std::string& prefix, const std::string& ca_name,
                      const std::vector<std::string>& dns_names);

}  // namespace address_testing
