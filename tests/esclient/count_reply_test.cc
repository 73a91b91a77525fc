/*
 * Checks DecodeCountReply, which turns a count reply body into either a CountReply or a non-empty
 * error string. A parameterised table pins which bodies are accepted and the count each gives.
 * Further tests read every member of one full reply, feed the decoder very deep nesting, and check
 * the text ErrorReplyText builds from an HTTP status and an error body.
 */
#include "platform/esclient/count_reply.h"

#include <gtest/gtest.h>

namespace esclient {
namespace {

// One body and the count it must decode to; an empty optional means the body must be refused.
struct ReplyCase {
  std::string body;
  std::optional<std::int64_t> count;  // nothing: decoding fails
};

class DecodeCountReplyTest : public testing::TestWithParam<ReplyCase> {};

// A refused body must give the string alternative with some message in it; an accepted one must
// give a CountReply whose count matches.
TEST_P(DecodeCountReplyTest, DecodesOrFails) {
  const auto decoded = DecodeCountReply(GetParam().body);
  if (!GetParam().count) {
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << GetParam().body;
    EXPECT_FALSE(std::get<std::string>(decoded).empty());
    return;
  }
  // The streamed message is only evaluated when the assertion fails, so std::get<std::string> is
  // read only when the string alternative is the one held.
  ASSERT_TRUE(std::holds_alternative<CountReply>(decoded)) << std::get<std::string>(decoded);
  EXPECT_EQ(std::get<CountReply>(decoded).count, *GetParam().count);
}

// Accepted bodies fix these rules: blanks around the value are allowed, a missing or null count
// reads as 0, as does a bare null body, unknown members are skipped, and a repeated key keeps its
// last value, so {"count":1,"count":2} gives 2. INT64_MAX fits, but one more is refused. Refused
// bodies include non-objects, text after the object, a trailing comma, comments, NaN, strings,
// fractions, exponents and booleans as counts, wrongly typed terminated_early or _shards members,
// invalid UTF-8, and a 12-byte string whose last byte is a NUL after the object.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeCountReplyTest,
    testing::Values(
        ReplyCase{R"({"count":42})", 42}, ReplyCase{R"({"count":-1})", -1},
        ReplyCase{R"({"count":9223372036854775807})", INT64_MAX},
        ReplyCase{" {\"count\":7}\r\n\t ", 7}, ReplyCase{"{}", 0}, ReplyCase{"null", 0},
        ReplyCase{R"({"count":null,"terminated_early":null,"_shards":null})", 0},
        ReplyCase{R"({"count":7,"extra":{"a":[1,2,"x"]},"took":3})", 7},
        ReplyCase{R"({"count":1,"count":2})", 2},
        ReplyCase{R"({"count":3,"terminated_early":true,"_shards":{"total":2,"successful":1,)"
                  R"("skipped":0,"failed":1,"failures":[{"shard":0},null]}})",
                  3},
        // Not a count reply.
        ReplyCase{"", std::nullopt}, ReplyCase{"  ", std::nullopt}, ReplyCase{"[]", std::nullopt},
        ReplyCase{"\"count\"", std::nullopt}, ReplyCase{"12", std::nullopt},
        ReplyCase{R"({"count":1} x)", std::nullopt}, ReplyCase{R"({"count":1}{})", std::nullopt},
        ReplyCase{R"({"count":1,})", std::nullopt}, ReplyCase{R"({"count":1/*c*/})", std::nullopt},
        ReplyCase{R"({"count":NaN})", std::nullopt}, ReplyCase{R"({"count":"5"})", std::nullopt},
        ReplyCase{R"({"count":1.5})", std::nullopt}, ReplyCase{R"({"count":1e2})", std::nullopt},
        ReplyCase{R"({"count":true})", std::nullopt},
        ReplyCase{R"({"count":9223372036854775808})", std::nullopt},
        ReplyCase{R"({"count":1,"terminated_early":"yes"})", std::nullopt},
        ReplyCase{R"({"count":1,"_shards":5})", std::nullopt},
        ReplyCase{R"({"count":1,"_shards":{"total":"1"}})", std::nullopt},
        ReplyCase{R"({"count":1,"_shards":{"failures":{}}})", std::nullopt},
        ReplyCase{R"({"count":1,"_shards":{"failures":[1]}})", std::nullopt},
        ReplyCase{"{\"count\":1,\"x\":\"\xff\"}", std::nullopt},
        ReplyCase{std::string("{\"count\":1}\0", 12), std::nullopt}));

// Every member is set, and each field is checked. failures is compared as a number of array
// entries, 1 here, not by its content.
TEST(DecodeCountReply, ReadsEveryMember) {
  const auto decoded = DecodeCountReply(
      R"({"count":5,"terminated_early":true,"_shards":{"total":4,"successful":3,"skipped":1,)"
      R"("failed":1,"failures":[{"reason":{}}]}})");
  ASSERT_TRUE(std::holds_alternative<CountReply>(decoded));
  const CountReply& reply = std::get<CountReply>(decoded);
  EXPECT_EQ(reply.count, 5);
  EXPECT_TRUE(reply.terminated_early);
  ASSERT_TRUE(reply.shards.has_value());
  EXPECT_EQ(reply.shards->total, 4);
  EXPECT_EQ(reply.shards->successful, 3);
  EXPECT_EQ(reply.shards->skipped, 1);
  EXPECT_EQ(reply.shards->failed, 1);
  EXPECT_EQ(reply.shards->failures, 1u);
}

// 200000 brackets on each side. A bare array this deep must be refused with a message rather than
// crash the decoder. The same nesting as the value of an unknown member is skipped, so the count
// of 3 after it still decodes.
TEST(DecodeCountReply, SurvivesDeepNesting) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_TRUE(std::holds_alternative<std::string>(DecodeCountReply(deep)));
  const std::string deep_member = R"({"x":)" + deep + R"(,"count":3})";
  const auto decoded = DecodeCountReply(deep_member);
  ASSERT_TRUE(std::holds_alternative<CountReply>(decoded));
  EXPECT_EQ(std::get<CountReply>(decoded).count, 3);
}

// The text always starts with "search request failed: " and the status. A known status adds its
// reason phrase, while 599 gets none. An error object's reason follows after a colon, and its type
// is added in parentheses only when a reason is there. A string error, an error with no reason, or
// an empty or non-JSON body adds nothing.
TEST(ErrorReplyText, NamesStatusReasonAndType) {
  EXPECT_EQ(ErrorReplyText(404, R"({"error":{"type":"index_not_found_exception",)"
                                R"("reason":"no such index [x]"},"status":404})"),
            "search request failed: 404 Not Found: no such index [x] (index_not_found_exception)");
  EXPECT_EQ(ErrorReplyText(400, R"({"error":{"reason":"bad"}})"),
            "search request failed: 400 Bad Request: bad");
  EXPECT_EQ(ErrorReplyText(500, ""), "search request failed: 500 Internal Server Error");
  EXPECT_EQ(ErrorReplyText(503, R"({"error":"down"})"),
            "search request failed: 503 Service Unavailable");
  EXPECT_EQ(ErrorReplyText(403, R"({"error":{"type":"t"}})"),
            "search request failed: 403 Forbidden");
  EXPECT_EQ(ErrorReplyText(599, "not json"), "search request failed: 599");
}

}  // namespace
}  // namespace esclient
