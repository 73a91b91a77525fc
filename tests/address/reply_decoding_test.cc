#include "address/reply_decoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace address {
namespace {

struct Place {
  std::string lat;
  std::string lon;
};

struct DecodeCase {
  std::string name;
  std::string body;
  std::vector<Place> places;  // expected when ok
  bool ok = true;
};

class ReplyDecodingTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(ReplyDecodingTest, FollowsTheReplyFormat) {
  const DecodeCase& test = GetParam();
  const DecodedReply reply = DecodeReply(test.body);
  ASSERT_EQ(reply.ok(), test.ok) << reply.error;
  if (!test.ok) {
    EXPECT_FALSE(reply.error.empty());
    EXPECT_TRUE(reply.results.empty()) << "nothing decoded before a failure is used";
    return;
  }
  ASSERT_EQ(reply.results.size(), test.places.size());
  for (std::size_t i = 0; i < test.places.size(); ++i) {
    EXPECT_EQ(reply.results[i].Latitude, test.places[i].lat) << "place " << i;
    EXPECT_EQ(reply.results[i].Longitude, test.places[i].lon) << "place " << i;
  }
}

DecodeCase Ok(std::string name, std::string body, std::vector<Place> places) {
  return {std::move(name), std::move(body), std::move(places), true};
}
DecodeCase Fails(std::string name, std::string body) {
  return {std::move(name), std::move(body), {}, false};
}

INSTANTIATE_TEST_SUITE_P(
    TopLevel, ReplyDecodingTest,
    testing::Values(Ok("EmptyArray", "[]", {}), Ok("Null", "null", {}),
                    Ok("NullWithWhiteSpace", " \t\r\n null \n", {}),
                    Ok("OnePlace", R"([{"lat":"40","lon":"116.3"}])", {{"40", "116.3"}}),
                    Ok("PlacesInOrder", R"([{"lat":"1","lon":"2"},{"lat":"3","lon":"4"}])",
                       {{"1", "2"}, {"3", "4"}}),
                    Fails("EmptyBody", ""), Fails("OnlyWhiteSpace", "  \n"),
                    Fails("Object", R"({"error":"Unable to geocode"})"), Fails("Text", R"("[]")"),
                    Fails("Number", "42"), Fails("True", "true"), Fails("False", "false"),
                    Fails("HtmlPage",
                          "<html><body><h1>500 Internal Server Error</h1></body></html>"),
                    Fails("TrailingValue", "[] []"), Fails("TrailingGarbage", "[]x"),
                    Fails("TrailingNulByte", std::string("[]\0", 3)),
                    Fails("Truncated", R"([{"lat":"1")"),
                    Fails("TrailingComma", R"([{"lat":"1"},])"),
                    Fails("ByteOrderMark", "\xEF\xBB\xBF[]"), Fails("Comment", "[] // none"),
                    Fails("SingleQuotes", "['a']"), Fails("NanLiteral", "[NaN]"),
                    Fails("LeadingZero", "[{}, 00]"), Fails("MissingColon", R"([{"lat" "1"}])")),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Places, ReplyDecodingTest,
    testing::Values(
        Ok("NullElement", "[null]", {{"", ""}}),
        Ok("NullBetweenPlaces", R"([{"lat":"1"},null,{"lon":"2"}])",
           {{"1", ""}, {"", ""}, {"", "2"}}),
        Ok("MissingMembers", R"([{"display_name":"x"}])", {{"", ""}}),
        Ok("NullMembers", R"([{"lat":null,"lon":null}])", {{"", ""}}),
        Ok("UpperCaseNames", R"([{"LAT":"1","Lon":"2"}])", {{"1", "2"}}),
        Ok("EscapedNames", R"([{"l\u0061t":"1","\u004Con":"2"}])", {{"1", "2"}}),
        Ok("NamesThatOnlyStartAlike",
           R"([{"latx":"9","LONGER":"8","lat\u0000":"7","la":"6","":"5","lat":"1"}])", {{"1", ""}}),
        Ok("LatitudeMemberSkipped", R"([{"Latitude":"9","Longitude":"8","latitude":7}])",
           {{"", ""}}),
        Ok("LastDuplicateWins", R"([{"lat":"1","lat":"2","lon":"3","LON":"4"}])", {{"2", "4"}}),
        Ok("ExactNameBeforeFoldedOne", R"([{"LAT":"1","lat":"2"}])", {{"2", ""}}),
        Ok("FoldedNameAfterExactOne", R"([{"lat":"1","LaT":"2"}])", {{"2", ""}}),
        // Null leaves what an earlier duplicate wrote.
        Ok("NullAfterText", R"([{"lat":"1","lat":null}])", {{"1", ""}}),
        Ok("EscapesResolved", R"([{"lat":"4\u00300\"\\\/","lon":"\ud83d\ude00"}])",
           {{"400\"\\/", "\xF0\x9F\x98\x80"}}),
        Ok("TextKeptAsWritten", R"([{"lat":" 40.1N ","lon":"0x10"}])", {{" 40.1N ", "0x10"}}),
        Ok("OtherMembersOfAnyKindSkipped",
           R"([{"place_id":1e400,"address":{"lat":5,"x":[[{}]]},"namedetails":[1,"a",null,true],)"
           R"("lat":"40","boundingbox":["1","2"],"importance":-0.5,"lon":"116"}])",
           {{"40", "116"}}),
        Ok("OnlyFirstCountsLaterStillDecoded", R"([{"lat":"1","lon":"2"},{"lat":"3"}])",
           {{"1", "2"}, {"3", ""}}),
        Fails("BareNumberLatitude", R"([{"lat":40.0,"lon":"116.3"}])"),
        Fails("BooleanLongitude", R"([{"lat":"40","lon":true}])"),
        Fails("ArrayLatitude", R"([{"lat":["40"]}])"),
        Fails("ObjectLatitude", R"([{"LAT":{"v":"40"}}])"),
        Fails("NumberInDuplicate", R"([{"lat":"40","lat":41}])"),
        Fails("TextElement", R"(["40,116"])"), Fails("NumberElement", "[1]"),
        Fails("ArrayElement", "[[]]"), Fails("BooleanElement", "[false]"),
        Fails("BadSecondPlaceDiscardsFirst", R"([{"lat":"1"},2])"),
        // Invalid UTF-8 and unpaired surrogates become U+FFFD, byte by byte and escape by escape.
        Ok("InvalidUtf8Replaced",
           "[{\"lat\":\"4\xff"
           "0\xed\xa0\x80\",\"x\":\"\xc0\"}]",
           {{"4\xEF\xBF\xBD"
             "0\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
             ""}}),
        Ok("UnpairedSurrogatesReplaced", R"([{"lat":"\ud800x","lon":"\udc00\ud800\u0041"}])",
           {{"\xEF\xBF\xBDx",
             "\xEF\xBF\xBD\xEF\xBF\xBD"
             "A"}}),
        Fails("BadEscape", R"([{"lat":"\x41"}])"),
        Fails("ShortUnicodeEscape", R"([{"lat":"\u41"}])"),
        Fails("BadSyntaxInSkippedMember", R"([{"x":[1,],"lat":"1"}])"),
        Fails("BadNumberInSkippedMember", R"([{"x":01,"lat":"1"}])"),
        Fails("UnquotedName", R"([{lat:"1"}])"),
        Fails("RawControlCharacter", "[{\"lat\":\"4\n0\"}]")),
    [](const auto& info) { return info.param.name; });

TEST(ReplyDecodingDepthTest, DeepNestingInASkippedMemberNeitherFailsNorOverflows) {
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const DecodedReply reply = DecodeReply(R"([{"x":)" + nested + R"(,"lat":"1"}])");
  ASSERT_TRUE(reply.ok()) << reply.error;
  ASSERT_EQ(reply.results.size(), 1u);
  EXPECT_EQ(reply.results[0].Latitude, "1");
}

// Only the first places are kept; every later one is still checked.
TEST(ReplyDecodingKeptPlacesTest, KeepsTheFirstPlacesAndChecksTheRest) {
  const struct {
    const char* body;
    std::size_t kept;
    bool ok;
    std::vector<Place> places;
  } cases[] = {
      {R"([{"lat":"1","lon":"2"},{"lat":"3"},null])", 1, true, {{"1", "2"}}},
      {R"([null,{"lat":"3"}])", 1, true, {{"", ""}}},
      {R"([{"lat":"1"},{"lat":"3"}])", 2, true, {{"1", ""}, {"3", ""}}},
      {R"([{"lat":"1"},{"lat":"3"}])", 0, true, {}},
      {"[]", 1, true, {}},
      {R"([{"lat":"1"},{"lat":3}])", 1, false, {}},
      {R"([{"lat":"1"},{"x":[1,]}])", 1, false, {}},
      {R"([{"lat":"1"},"2"])", 1, false, {}},
      {R"([{"lat":"1"},{"lon":"\x"}])", 1, false, {}},
  };
  for (const auto& test : cases) {
    const DecodedReply reply = DecodeReply(test.body, test.kept);
    ASSERT_EQ(reply.ok(), test.ok) << test.body << ": " << reply.error;
    ASSERT_EQ(reply.results.size(), test.places.size()) << test.body;
    for (std::size_t i = 0; i < test.places.size(); ++i) {
      EXPECT_EQ(reply.results[i].Latitude, test.places[i].lat) << test.body;
      EXPECT_EQ(reply.results[i].Longitude, test.places[i].lon) << test.body;
    }
    if (!test.ok) {
      EXPECT_EQ(reply.error, DecodeReply(test.body).error) << "the same failure as in full";
    }
  }
}

}  // namespace
}  // namespace address
