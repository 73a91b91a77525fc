/*
 * Tests ParseUrl, which either accepts a URL text as a ParsedUrl or returns an error string, and
 * NodeFromUrl, which reduces an accepted URL to a node URL when it names one. Further tests check
 * that user information is percent-decoded, and that RedactUrl hides the user information and
 * leaves the rest of the text as written.
 */
#include "platform/esclient/node_url.h"

#include <gtest/gtest.h>

namespace esclient {
namespace {

// node is the expected node URL; it is only compared when the text is well formed and NodeFromUrl
// gives a node.
struct UrlCase {
  std::string text;
  bool well_formed;
  std::optional<std::string> node;  // the node URL, when the text names a node
};

class ParseUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(ParseUrlTest, AcceptsWellFormedUrlsAndReducesThemToNodeUrls) {
  const UrlCase& c = GetParam();
  const auto parsed = ParseUrl(c.text);
  ASSERT_EQ(std::holds_alternative<ParsedUrl>(parsed), c.well_formed)
      << (std::holds_alternative<std::string>(parsed) ? std::get<std::string>(parsed) : "");
  if (!c.well_formed) return;
  const auto node = NodeFromUrl(std::get<ParsedUrl>(parsed));
  ASSERT_EQ(node.has_value(), c.node.has_value());
  if (node) {
    EXPECT_EQ(node->url, *c.node);
  }
}

// An empty text is well formed but names no node. A node URL lowercases the scheme and keeps the
// host's case. It drops user information, query, fragment and trailing or doubled slashes, and
// escapes a blank in the path as %20. Only http and https give a node. "localhost:9200" parses
// with localhost as its scheme and so gives none, and "//h:1/x" has no scheme and gives none
// either.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrlTest,
    testing::Values(
        UrlCase{"", true, std::nullopt},
        UrlCase{"http://127.0.0.1:9200", true, "http://127.0.0.1:9200"},
        UrlCase{"HTTPS://Node:9200/es/x//?pretty#top", true, "https://Node:9200/es/x"},
        UrlCase{"http://127.0.0.1:9200/", true, "http://127.0.0.1:9200"},
        UrlCase{"http://h:", true, "http://h:"}, UrlCase{"http://u:p@h:1/", true, "http://h:1"},
        UrlCase{"http://[::1]:9200", true, "http://[::1]:9200"},
        UrlCase{"http://[fe80::1%25eth0]:9200", true, "http://[fe80::1%25eth0]:9200"},
        UrlCase{"http://h/a b", true, "http://h/a%20b"},
        UrlCase{"http://h/?%zz", true, "http://h"},  // the query is not checked
        UrlCase{"ftp://127.0.0.1:21", true, std::nullopt},
        UrlCase{"localhost:9200", true, std::nullopt},  // scheme "localhost"
        UrlCase{"//h:1/x", true, std::nullopt}, UrlCase{"http:h", true, "http:h"},
        // Not well-formed.
        UrlCase{" http://127.0.0.1:9801", false, std::nullopt},
        UrlCase{"1http://h", false, std::nullopt}, UrlCase{":9200", false, std::nullopt},
        UrlCase{"http://h\x01", false, std::nullopt}, UrlCase{"http://h/\x7f", false, std::nullopt},
        UrlCase{"http://h/%zz", false, std::nullopt}, UrlCase{"http://h/%4", false, std::nullopt},
        UrlCase{"http://h/#%zz", false, std::nullopt},
        UrlCase{"http://h:12ab", false, std::nullopt}, UrlCase{"http://h:-1", false, std::nullopt},
        UrlCase{"http://[::1", false, std::nullopt}, UrlCase{"http://[zz]:1", false, std::nullopt},
        UrlCase{"http://[::1]x", false, std::nullopt},
        UrlCase{"http://ho st:1", false, std::nullopt},
        UrlCase{"http://h%41:1", false, std::nullopt},  // hosts escape only non-ASCII bytes
        UrlCase{"http://u p@h", false, std::nullopt},
        UrlCase{"http://u:%zz@h", false, std::nullopt}));

// %40 and %3A decode to @ and :, while + stays a plus sign rather than turning into a blank. User
// information with no colon has no password at all, not an empty one.
TEST(ParseUrl, DecodesUserInformation) {
  const auto parsed = ParseUrl("http://us%40er:p%3Aw+d@h:9200");
  ASSERT_TRUE(std::holds_alternative<ParsedUrl>(parsed));
  const auto& info = std::get<ParsedUrl>(parsed).user_info;
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->username, "us@er");
  EXPECT_EQ(info->password, "p:w+d");

  const auto without_password = std::get<ParsedUrl>(ParseUrl("http://user@h")).user_info;
  ASSERT_TRUE(without_password.has_value());
  EXPECT_EQ(without_password->username, "user");
  EXPECT_FALSE(without_password->password.has_value());
}

// An @ in the path is not taken as the end of user information. Redaction also works on text
// ParseUrl refuses, such as a leading blank, and on text with no scheme.
TEST(RedactUrl, HidesUserInformationOnly) {
  EXPECT_EQ(RedactUrl("http://u:secret@h:1/x@y"), "http://REDACTED@h:1/x@y");
  EXPECT_EQ(RedactUrl(" http://u:secret@h"), " http://REDACTED@h");
  EXPECT_EQ(RedactUrl("http://h:1/a@b"), "http://h:1/a@b");
  EXPECT_EQ(RedactUrl("u:secret@h"), "REDACTED@h");
}

}  // namespace
}  // namespace esclient
