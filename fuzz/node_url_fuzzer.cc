// The node-URL parsing of the search client: the parser, the reduction to a node address and the
// redaction of user information, on arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "platform/esclient/node_url.h"

namespace {

bool HasPassword(std::string_view text) {
  const auto parsed = esclient::ParseUrl(text);
  const auto* url = std::get_if<esclient::ParsedUrl>(&parsed);
  return url != nullptr && url->user_info && url->user_info->password;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Whatever the text, its redacted form holds no password that the parser would find.
  FUZZ_CHECK(!HasPassword(esclient::RedactUrl(input)), "a password survived the redaction");

  const auto parsed = esclient::ParseUrl(input);
  if (const auto* reason = std::get_if<std::string>(&parsed)) {
    FUZZ_CHECK(!reason->empty(), "a rejection without a reason");
    return 0;
  }
  const esclient::ParsedUrl& url = std::get<esclient::ParsedUrl>(parsed);
  FUZZ_CHECK(url.scheme.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
             "the scheme is not in lower case");

  const auto node = esclient::NodeFromUrl(url);
  if (!node) {
    FUZZ_CHECK(url.scheme != "http" && url.scheme != "https", "an http URL gave no node");
    return 0;
  }
  // The address goes to libcurl as it is: no blank, no control byte, no user information, no
  // query and no fragment.
  for (const char c : node->url) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte != 0x7f, "a blank or control byte in the node address");
    FUZZ_CHECK(c != '?' && c != '#', "a query or fragment in the node address");
  }
  FUZZ_CHECK(!HasPassword(node->url), "a password in the node address");
  const auto reparsed = esclient::ParseUrl(node->url);
  if (const auto* again = std::get_if<esclient::ParsedUrl>(&reparsed)) {
    FUZZ_CHECK(!again->user_info, "user information in the node address");
  }
  return 0;
}
