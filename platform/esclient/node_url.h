// Node URLs: a strict parser of the generic URL syntax (scheme, authority, path, query,
// fragment, percent escapes), the reduction of a parsed URL to the node address that requests
// are sent to, and the redaction of user information from a URL before it goes into any message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace esclient {

struct UserInfo {
  std::string username;                 // percent-decoded
  std::optional<std::string> password;  // percent-decoded; absent without ':'
};

struct ParsedUrl {
  std::string scheme;  // lower case; empty when the text has none
  std::string opaque;  // the part after "scheme:" when it does not begin with '/'
  bool has_authority = false;
  std::optional<UserInfo> user_info;
  std::string host;  // as written, port included
  std::string path;  // as written
  std::string query;
  std::string fragment;
};

// Fails with a short reason when `text` is not a well-formed URL. Never throws; any input is
// accepted, so this is safe to call on arbitrary bytes.
std::variant<ParsedUrl, std::string> ParseUrl(std::string_view text);

struct NodeAddress {
  // scheme "://" host path, without user information, query, fragment and trailing '/'.
  std::string url;
  bool has_host = false;
  std::optional<UserInfo> user_info;
};

// The node named by a well-formed URL, or nothing when its scheme is not http or https.
std::optional<NodeAddress> NodeFromUrl(const ParsedUrl& url);

// `text` with its user information replaced, so that no password can leak into a message. Works
// on texts that are not well-formed URLs too.
std::string RedactUrl(std::string_view text);

}  // namespace esclient
