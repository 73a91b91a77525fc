#include "address/query_encoding.h"

#include <gtest/gtest.h>

namespace address {
namespace {

TEST(QueryEncodingTest, EncodesTheLookupQueryByteForByte) {
  const QueryParams params{
      {"q", {"北京市海淀区清华大学"}}, {"format", {"json"}},   {"limit", {"1"}},
      {"addressdetails", {"1"}},       {"namedetails", {"1"}},
  };
  EXPECT_EQ(
      EncodeQuery(params),
      "addressdetails=1&format=json&limit=1&namedetails=1&q=%E5%8C%97%E4%BA%AC%E5%B8%82%E6%B5%"
      "B7%E6%B7%80%E5%8C%BA%E6%B8%85%E5%8D%8E%E5%A4%A7%E5%AD%A6");
}

struct EscapeCase {
  std::string text;
  std::string escaped;
};

class QueryEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(QueryEscapeTest, EscapesAsAQueryComponent) {
  EXPECT_EQ(EscapeQueryComponent(GetParam().text), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryEscapeTest,
    testing::Values(EscapeCase{"AZaz09-_.~", "AZaz09-_.~"}, EscapeCase{"a b", "a+b"},
                    EscapeCase{"+&=%/?#", "%2B%26%3D%25%2F%3F%23"},
                    EscapeCase{"*'()!$,;:@[]", "%2A%27%28%29%21%24%2C%3B%3A%40%5B%5D"},
                    EscapeCase{std::string("\0\x1f\x7f\xff", 4), "%00%1F%7F%FF"},
                    EscapeCase{"é", "%C3%A9"}, EscapeCase{"", ""}));

TEST(QueryEncodingTest, SortsNamesByByteValueAndKeepsEveryValueInOrder) {
  const QueryParams params{
      {"b", {"2", "1"}}, {"a", {"x y"}}, {"B", {"upper"}}, {"\xc3\xa9", {"e"}}, {"a b", {""}}};
  EXPECT_EQ(EncodeQuery(params), "B=upper&a=x+y&a+b=&b=2&b=1&%C3%A9=e");
}

TEST(QueryEncodingTest, NoParametersGiveEmptyText) { EXPECT_EQ(EncodeQuery({}), ""); }

}  // namespace
}  // namespace address
