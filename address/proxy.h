#pragma once

#include <functional>
#include <string>

namespace address {

// The proxy for one outgoing request: a proxy URL, or the reason there is none.
struct ProxyChoice {
  std::string url;
  std::string error;  // empty when url is set
};

// Chooses the proxy for a request, given the request's URL.
using ProxyFunction = std::function<ProxyChoice(const std::string& request_url)>;

// A proxy function that answers the proxy written in proxy_text for every request, whatever its
// target. The URL is made afresh from the text at every call: a SOCKS5 scheme ("socks5" or
// "socks5h", the latter passing host names to the proxy), a host and a port, nothing else.
ProxyFunction FixedProxy(std::string proxy_text);

}  // namespace address
