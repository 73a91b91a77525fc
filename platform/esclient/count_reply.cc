/*
 * Turns the body of a count reply into a CountReply, and a failed reply into one line of text.
 * DecodeCountReply parses the whole body strictly, then walks the top-level members, handing
 * "count" to ReadInteger and "_shards" to ReadShards, which walks its own members the same way.
 * The first helper that returns text ends the decode with that text. ErrorReplyText starts from
 * the status and its phrase, and adds the error's reason and type only when every lookup along the
 * way succeeds.
 */
#include "platform/esclient/count_reply.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "platform/esclient/status_text.h"

namespace esclient {
namespace {

// Iterative parsing keeps deep nesting off the stack; encoding validation rejects bad UTF-8.
constexpr unsigned kStrictParse =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// Returns error text or nullopt; a null value leaves `out` untouched, so the field keeps its zero
// or an earlier duplicate's value. A number written with a fraction, such as 3.0, or one above the
// int64 range fails the IsInt64 test.
std::optional<std::string> ReadInteger(const rapidjson::Value& value, std::string_view name,
                                       std::int64_t& out) {
  if (value.IsNull()) return std::nullopt;
  if (!value.IsInt64()) {
    return "count reply: \"" + std::string(name) + "\" is not a 64-bit integer";
  }
  out = value.GetInt64();
  return std::nullopt;
}

// Fills a local copy and assigns `out` only at the end, so a failing member leaves the reply's
// shards unset rather than half-filled.
std::optional<std::string> ReadShards(const rapidjson::Value& value,
                                      std::optional<ShardCounts>& out) {
  if (value.IsNull()) return std::nullopt;
  if (!value.IsObject()) return "count reply: \"_shards\" is not an object";
  ShardCounts shards;
  for (const auto& member : value.GetObject()) {
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    std::optional<std::string> error;
    if (name == "total") {
      error = ReadInteger(member.value, "_shards.total", shards.total);
    } else if (name == "successful") {
      error = ReadInteger(member.value, "_shards.successful", shards.successful);
    } else if (name == "skipped") {
      error = ReadInteger(member.value, "_shards.skipped", shards.skipped);
    } else if (name == "failed") {
      error = ReadInteger(member.value, "_shards.failed", shards.failed);
    } else if (name == "failures") {
      // A null "failures" resets the count to 0, even after an earlier non-null one.
      if (member.value.IsNull()) {
        shards.failures = 0;
        continue;
      }
      if (!member.value.IsArray()) return "count reply: \"_shards.failures\" is not an array";
      // Entries are only checked for kind, not read; null entries count too, so [{}, null] gives
      // 2.
      for (const auto& failure : member.value.GetArray()) {
        if (!failure.IsObject() && !failure.IsNull()) {
          return "count reply: an entry of \"_shards.failures\" is not an object";
        }
      }
      shards.failures = member.value.Size();
    }
    if (error) return error;
  }
  out = shards;
  return std::nullopt;
}

}  // namespace

std::variant<CountReply, std::string> DecodeCountReply(std::string_view body) {
  if (body.empty()) return std::string("count reply: empty body");
  // The parser takes a NUL byte for the end of the input; valid JSON never holds one raw.
  if (body.find('\0') != std::string_view::npos) {
    return std::string("count reply: NUL byte in body");
  }
  rapidjson::Document document;
  document.Parse<kStrictParse>(body.data(), body.size());
  if (document.HasParseError()) {
    return "count reply: invalid JSON at offset " + std::to_string(document.GetErrorOffset()) +
           ": " + rapidjson::GetParseError_En(document.GetParseError());
  }
  CountReply reply;
  // Read through a const view: its iterators compare without C++20's reversed-operator ambiguity.
  const rapidjson::Value& root = document;
  // A body of just "null" yields the all-zero reply with no shard counts.
  if (root.IsNull()) return reply;
  if (!root.IsObject()) return std::string("count reply: not a JSON object");
  // Members are applied in order, so a repeated member's last value wins.
  for (const auto& member : root.GetObject()) {
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    std::optional<std::string> error;
    if (name == "count") {
      error = ReadInteger(member.value, "count", reply.count);
    } else if (name == "terminated_early") {
      if (member.value.IsBool()) {
        reply.terminated_early = member.value.GetBool();
      } else if (!member.value.IsNull()) {
        error = "count reply: \"terminated_early\" is not a boolean";
      }
    } else if (name == "_shards") {
      error = ReadShards(member.value, reply.shards);
    }
    // The member loop stops at the first bad member, so later members are never looked at.
    if (error) return std::move(*error);
  }
  return reply;
}

std::string ErrorReplyText(long status, std::string_view body) {
  std::string text = "search request failed: " + std::to_string(status);
  // When StatusText knows no phrase, the space is left out as well, giving just "search request
  // failed: 503".
  if (const std::string_view phrase = StatusText(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  if (body.empty()) return text;
  rapidjson::Document document;
  document.Parse<kStrictParse>(body.data(), body.size());
  // Any body that does not parse as an object, or that lacks a string "error.reason", keeps only
  // the status text; "type" is added only after a reason was found.
  if (document.HasParseError() || !document.IsObject()) return text;
  const rapidjson::Value& root = document;
  const auto error = root.FindMember("error");
  if (error == root.MemberEnd() || !error->value.IsObject()) return text;
  const auto reason = error->value.FindMember("reason");
  if (reason == error->value.MemberEnd() || !reason->value.IsString()) return text;
  text += ": ";
  text.append(reason->value.GetString(), reason->value.GetStringLength());
  const auto type = error->value.FindMember("type");
  if (type != error->value.MemberEnd() && type->value.IsString()) {
    text += " (";
    text.append(type->value.GetString(), type->value.GetStringLength());
    text += ')';
  }
  return text;
}

}  // namespace esclient
