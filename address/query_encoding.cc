/*
 * Percent-encodes query names and values byte by byte and joins them into one query string, in the
 * map's key order.
 */
#include "address/query_encoding.h"

namespace address {
namespace {

bool StaysUnescaped(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' || byte == '~';
}

}  // namespace

std::string EscapeQueryComponent(const std::string& text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  // Worst case: every byte becomes three characters.
  escaped.reserve(text.size() * 3);
  for (const unsigned char byte : text) {
    if (StaysUnescaped(byte)) {
      escaped.push_back(static_cast<char>(byte));
    } else if (byte == ' ') {
      escaped.push_back('+');
    } else {
      escaped.push_back('%');
      // High half of the byte, then the low half: byte 0xE5 gives "%E5".
      escaped.push_back(kHexDigits[byte >> 4]);
      escaped.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return escaped;
}

std::string EncodeQuery(const QueryParams& params) {
  // std::map orders its keys by byte value already.
  std::string encoded;
  for (const auto& [name, values] : params) {
    const std::string escaped_name = EscapeQueryComponent(name);
    for (const std::string& value : values) {
      // '&' goes before every pair but the first; a name with no values adds nothing, while an
      // empty name or value still writes its pair.
      if (!encoded.empty()) encoded.push_back('&');
      encoded += escaped_name;
      encoded.push_back('=');
      encoded += EscapeQueryComponent(value);
    }
  }
  return encoded;
}

}  // namespace address
