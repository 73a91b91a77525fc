/*
 * Builds the node-independent parts of a count request. CountPath runs the index through
 * EscapePathSegment so that a name holding '/' or '?' stays one path segment. CountBody asks the
 * query for its source and wraps it as the single member "query".
 */
#include "platform/esclient/count_request.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace esclient {

std::string EscapePathSegment(std::string_view segment) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(segment.size());
  // Works byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape; a space
  // (0x20) gives high nibble 2 and low nibble 0, so "a b" becomes "a%20b".
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped += c;
    } else {
      escaped += '%';
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0xf];
    }
  }
  return escaped;
}

// An empty index gives "//_count".
std::string CountPath(std::string_view index) { return "/" + EscapePathSegment(index) + "/_count"; }

std::variant<std::optional<std::string>, Error> CountBody(const Query* query) {
  // No query means no body at all, which Exchange sends as an empty POST.
  if (query == nullptr) return std::optional<std::string>();
  auto source = query->Source();
  if (auto* error = std::get_if<Error>(&source)) return std::move(*error);
  const rapidjson::Document& document = std::get<rapidjson::Document>(source);

  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("query");
  // The writer refuses what JSON cannot hold, such as NaN and infinities.
  if (!document.Accept(writer)) {
    return Error{"the search query cannot be written as JSON", false};
  }
  writer.EndObject();
  return std::optional<std::string>(std::string(buffer.GetString(), buffer.GetSize()));
}

}  // namespace esclient
