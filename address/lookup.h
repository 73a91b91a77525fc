#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace address {

// The fixed values of a lookup. The program passes the production ones; tests point the lookup
// at their own proxy and certificate authority.
struct LookupSettings {
  std::string service_host;  // host of the geocoding service, reached over https on port 443
  std::string proxy_text;    // the SOCKS5 proxy, e.g. "socks5h://127.0.0.1:7890"
  std::string ca_bundle;     // empty: the system's trust store; tests name their own bundle
};

// The whole time allowed for the exchange, from the start of the GET to the end of the body.
inline constexpr int kLookupTimeLimitMs = 3000;

// Looks up the fixed place and writes the outcome's lines to out. Answers the exit status:
// 0 for coordinates or "no match", 1 for a failure.
int RunLookup(const LookupSettings& settings, std::ostream& out);

// The failure line of a run that could not even make its GET, such as for want of memory, on the
// same path as the lookup's own lines: "发生了错误:err Get", the whole request URL when there is
// memory to make it, and the description. Answers the exit status of a failure.
int PrintGetFailure(std::ostream& out, std::string_view service_host, const char* description);

// The URL of the lookup's GET: "https://", the service host, "/search?" and the encoded query.
std::string RequestUrl(std::string_view service_host);

// "address/<version> libcurl/<version>", naming this program and the HTTP client software.
std::string UserAgent();

}  // namespace address
