#include "address/proxy.h"

#include "address/url_parts.h"

namespace address {
namespace {

ProxyChoice ProxyFromText(const std::string& proxy_text) {
  UrlParts parts;
  if (!parts.Set(proxy_text)) return {{}, "invalid proxy URL \"" + proxy_text + "\""};
  const std::string scheme = parts.Scheme();
  if (scheme != "socks5" && scheme != "socks5h") {
    return {{}, "unsupported proxy scheme \"" + scheme + "\""};
  }
  const std::string port = parts.Port();
  if (port.empty() || parts.HasUserInfo() || parts.HasPathBeyondRoot()) {
    return {{}, "proxy URL \"" + proxy_text + "\" must name a host and a port alone"};
  }
  return {scheme + "://" + parts.Host() + ":" + port, {}};
}

}  // namespace

ProxyFunction FixedProxy(std::string proxy_text) {
  return [proxy_text = std::move(proxy_text)](const std::string& /*request_url*/) {
    return ProxyFromText(proxy_text);
  };
}

}  // namespace address
