// The count reply decoder and the text of an error reply, on arbitrary bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <rapidjson/document.h>

#include "fuzz/fuzz_check.h"
#include "platform/esclient/count_reply.h"

namespace {

// A body that the decoder accepted must be JSON whose "count" (when it is an integer) is the
// decoded count.
void CheckAgainstRapidJson(std::string_view body, const esclient::CountReply& reply) {
  FUZZ_CHECK(body.find('\0') == std::string_view::npos, "accepted a raw NUL byte");
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(
      body.data(), body.size());
  FUZZ_CHECK(!document.HasParseError(), "the decoder accepted a body that is not JSON");
  FUZZ_CHECK(document.IsObject() || document.IsNull(), "accepted a body that is no object");
  std::int64_t count = 0;
  if (document.IsObject()) {
    // The last of several "count" members wins.
    // Indexed, since the member iterators' comparison is ambiguous to clang under C++20.
    for (rapidjson::SizeType i = 0; i < document.MemberCount(); ++i) {
      const auto& member = document.MemberBegin()[i];
      if (std::string_view(member.name.GetString(), member.name.GetStringLength()) == "count" &&
          !member.value.IsNull()) {
        FUZZ_CHECK(member.value.IsInt64(), "accepted a count that is no 64-bit integer");
        count = member.value.GetInt64();
      }
    }
  }
  FUZZ_CHECK(reply.count == count, "the count differs from a JSON parser's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto decoded = esclient::DecodeCountReply(input);
  if (const auto* reply = std::get_if<esclient::CountReply>(&decoded)) {
    CheckAgainstRapidJson(input, *reply);
  } else {
    FUZZ_CHECK(!std::get<std::string>(decoded).empty(), "a failure without a text");
  }

  // The first two bytes pick a status, the rest is the error reply's body.
  if (size >= 2) {
    const long status = (data[0] << 8 | data[1]) % 1000;
    const std::string text = esclient::ErrorReplyText(status, input.substr(2));
    FUZZ_CHECK(text.find(std::to_string(status)) != std::string::npos,
               "the error text does not name the status");
  }
  return 0;
}
