/*
 * Validates URL text piece by piece and keeps most parts as written. ParseUrl cuts off the
 * fragment, then the scheme, then the query, and then either stores the rest as opaque or splits
 * off an authority, which ParseAuthority divides into user information and a host checked by
 * CheckHost. Unescape mostly just checks the percent escapes of each component; only the user name
 * and password are kept decoded. NodeFromUrl rebuilds a request URL from the scheme, host and
 * path, and RedactUrl works on raw text without the parser.
 */
#include "platform/esclient/node_url.h"

#include <arpa/inet.h>

#include <algorithm>

namespace esclient {
namespace {

enum class Component { kPath, kHost, kZone, kUserPassword, kFragment };

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Whether an ASCII byte may stand unescaped in a host name (or an IPv6 zone).
bool AllowedInHost(unsigned char c) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return true;
  return std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// Decodes the percent escapes of one component, rejecting a malformed or misplaced escape.
std::optional<std::string> Unescape(std::string_view s, Component component) {
  std::string out;
  out.reserve(s.size());
  const bool host_like = component == Component::kHost || component == Component::kZone;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Two more bytes must follow '%': for "a%4" the '%' is at 1, 1 + 2 >= 3, so the text is
      // rejected.
      if (i + 2 >= s.size()) return std::nullopt;
      if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::nullopt;
      const unsigned char value =
          static_cast<unsigned char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      const bool is_percent = s.substr(i, 3) == "%25";
      // Hosts may escape only bytes that are not ASCII, and '%' itself.
      if (component == Component::kHost && HexValue(s[i + 1]) < 8 && !is_percent) {
        return std::nullopt;
      }
      // A zone escape may stand for '%', a space or an ASCII byte that hosts already allow; any
      // non-ASCII byte fails.
      if (component == Component::kZone && !is_percent && value != ' ' &&
          (value >= 0x80 || !AllowedInHost(value))) {
        return std::nullopt;
      }
      out += static_cast<char>(value);
      i += 3;
      continue;
    }
    // Unescaped ASCII in a host or zone must be listed by AllowedInHost; bytes at 0x80 and above
    // pass as written.
    if (host_like && c < 0x80 && !AllowedInHost(c)) return std::nullopt;
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), IsDigit);
}

bool ValidUserInfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlpha(c) || IsDigit(c) ||
           std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

bool IsIpv6Literal(std::string_view text) {
  const std::string address(text);
  in6_addr parsed;
  return inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

std::optional<std::string> CheckHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // The last ']' ends the literal, and only the text after it is checked as a port.
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    if (!ValidOptionalPort(host.substr(close + 1))) return "invalid port after host";
    // The zone starts at the first "%25" before ']', so for "[fe80::1%25eth0]" inet_pton checks
    // "fe80::1" and the zone text is "%25eth0".
    const size_t zone = host.substr(0, close).find("%25");
    const std::string_view literal =
        host.substr(1, (zone == std::string_view::npos ? close : zone) - 1);
    if (!IsIpv6Literal(literal)) return "invalid IPv6 address in host";
    if (zone != std::string_view::npos) {
      // With a zone, the three pieces are checked apart, the zone under its own escape rule, and
      // the host is accepted here without the whole-host check below.
      if (!Unescape(host.substr(0, zone), Component::kHost) ||
          !Unescape(host.substr(zone, close - zone), Component::kZone) ||
          !Unescape(host.substr(close), Component::kHost)) {
        return "invalid host";
      }
      return std::nullopt;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return "invalid port after host";
  }
  // Bracketed hosts without a zone reach this check too, brackets included, and pass because
  // AllowedInHost lists '[', ']' and ':'.
  if (!Unescape(host, Component::kHost)) return "invalid host";
  return std::nullopt;
}

std::optional<std::string> ParseAuthority(std::string_view authority, ParsedUrl& url) {
  // The last '@' splits, so user information may itself hold '@'; the host is checked and stored
  // before the user information is looked at.
  const size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto error = CheckHost(host)) return error;
  url.host = std::string(host);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view info = authority.substr(0, at);
  if (!ValidUserInfo(info)) return "invalid user information";
  // The first ':' separates name from password: "u:p%40x" gives the user "u" and the password
  // "p@x".
  const size_t colon = info.find(':');
  UserInfo user_info;
  auto username = Unescape(info.substr(0, colon), Component::kUserPassword);
  if (!username) return "invalid escape in user information";
  user_info.username = std::move(*username);
  if (colon != std::string_view::npos) {
    auto password = Unescape(info.substr(colon + 1), Component::kUserPassword);
    if (!password) return "invalid escape in user information";
    user_info.password = std::move(*password);
  }
  url.user_info = std::move(user_info);
  return std::nullopt;
}

// Splits off "scheme:"; an empty scheme when the text has none.
std::variant<std::pair<std::string_view, std::string_view>, std::string> SplitScheme(
    std::string_view text) {
  // A scheme is a letter, then letters, digits, '+', '-' or '.', ended by ':'; so "localhost:9200"
  // has the scheme "localhost", and a text starting with a digit has none.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::string("missing scheme before ':'");
      return std::pair(text.substr(0, i), text.substr(i + 1));
    }
    break;
  }
  return std::pair(std::string_view(), text);
}

// Bytes that a path may hold as they are; others are escaped before the URL goes to libcurl.
bool AllowedInPath(unsigned char c) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) return true;
  return std::string_view("-._~!$&'()*+,;=:@[]/%").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

}  // namespace

std::variant<ParsedUrl, std::string> ParseUrl(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
      })) {
    return std::string("control character in URL");
  }
  ParsedUrl url;
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    auto fragment = Unescape(text.substr(hash + 1), Component::kFragment);
    if (!fragment) return std::string("invalid escape in fragment");
    // The fragment is only checked for valid escapes and is stored as written.
    url.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }

  auto split = SplitScheme(text);
  if (auto* error = std::get_if<std::string>(&split)) return std::move(*error);
  auto [scheme, rest] = std::get<0>(split);
  url.scheme = std::string(scheme);
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });

  // A lone trailing '?' is dropped and leaves the query empty; otherwise everything after the
  // first '?' is the query, so "a?b?c" gives the query "b?c".
  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  // After a scheme, a rest not starting with '/' is opaque and returned unchecked, as in
  // "mailto:x"; without a scheme, a ':' in the first segment is an error, as in "1a:b".
  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return std::string("first path segment contains ':'");
    }
  }

  // Exactly two leading slashes start an authority; "///x" stays a path.
  if (rest.starts_with("//") && !rest.starts_with("///")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    url.has_authority = true;
    if (auto error = ParseAuthority(authority, url)) return std::move(*error);
  }

  // The path is checked only for well-formed escapes, with no limit on its bytes, and is kept as
  // written.
  if (!Unescape(rest, Component::kPath)) return std::string("invalid escape in path");
  url.path = std::string(rest);
  return url;
}

std::optional<NodeAddress> NodeFromUrl(const ParsedUrl& url) {
  // Compared against the scheme ParseUrl already lowered, so "HTTP" also qualifies.
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  NodeAddress node;
  node.has_host = !url.host.empty();
  node.user_info = url.user_info;
  std::string_view path = url.opaque.empty() ? url.path : url.opaque;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // User information never goes into the URL; it travels separately in user_info.
  node.url = url.scheme + (url.has_authority ? "://" + url.host : ":");
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is allowed, so existing escapes pass unchanged, while a space becomes "%20" and a byte
    // 0xC3 becomes "%C3".
    if (AllowedInPath(byte)) {
      node.url += c;
    } else {
      node.url += '%';
      node.url += kHexDigits[byte >> 4];
      node.url += kHexDigits[byte & 0xf];
    }
  }
  return node;
}

std::string RedactUrl(std::string_view text) {
  // Any user information lies between "//" (or the start of the text) and the first '/', '?' or
  // '#' after it, and ends at the last '@' in that span.
  const size_t slashes = text.find("//");
  const size_t start = slashes == std::string_view::npos ? 0 : slashes + 2;
  const size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  return std::string(text.substr(0, start)) + "REDACTED" + std::string(text.substr(at));
}

}  // namespace esclient
