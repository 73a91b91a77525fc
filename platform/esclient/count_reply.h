// Decoding of count replies and of the error object that a failed request's reply may carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace esclient {

struct ShardCounts {
  std::int64_t total = 0;
  std::int64_t successful = 0;
  std::int64_t skipped = 0;
  std::int64_t failed = 0;
  std::size_t failures = 0;  // number of entries of "failures"
};

struct CountReply {
  std::int64_t count = 0;
  bool terminated_early = false;
  std::optional<ShardCounts> shards;
};

// Decodes the body of a successful count reply: one JSON value (nothing after it), an object or
// null. Members of the wrong kind fail; null and missing members keep their zero values; unknown
// members are ignored. The error text is ours. Safe on arbitrary bytes.
std::variant<CountReply, std::string> DecodeCountReply(std::string_view body);

// The text of a reply whose status lies outside 200-299: the status code and its reason phrase,
// then the reason and type of an {"error":{...}} object when the body holds one with a reason.
std::string ErrorReplyText(long status, std::string_view body);

}  // namespace esclient
