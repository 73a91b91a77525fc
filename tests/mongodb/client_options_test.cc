/*
 * Tests UriHostText, which passes a host entry through unchanged when the driver takes it as
 * written and otherwise gives a placeholder Unix socket path. Further tests check that BuildUri
 * keeps that placeholder as an AF_UNIX host under /dev/null next to ordinary hosts, and that
 * WithoutSecret removes a secret from text.
 */
#include <gtest/gtest.h>

#include <string>

#include "vaduve/mongodb/client_options.h"
#include "vaduve/mongodb/connect.h"

namespace vaduve::mongodb {
namespace {

// Recognises the placeholder by its escaped /dev/null/ prefix and its .sock suffix, whatever lies
// between.
bool IsUnreachablePlaceholder(const std::string& text) {
  return text.starts_with("%2Fdev%2Fnull%2F") && text.ends_with(".sock");
}

TEST(UriHostTextTest, EntriesTheDriverTakesAsWrittenPassUnchanged) {
  for (const char* entry : {"127.0.0.1:27080", "db.example:1", " 127.0.0.1:27081", "LocalHost:5",
                            "[::1]:5", "[::1]", "hostonly"}) {
    EXPECT_EQ(UriHostText(entry), entry) << "[" << entry << "]";
  }
}

TEST(UriHostTextTest, EntriesTheDriverWouldRefuseOrAlterNameNoReachableHost) {
  // Empty, port 0, text after the port that the driver would drop, and URI delimiters.
  for (const char* entry : {"", "h:0", "h:1 ", "h:1:2", "h:x", "[::1", "user@h:1", "h/db",
                            "h?replicaSet=x", "%2Ftmp%2Fm.sock"}) {
    EXPECT_TRUE(IsUnreachablePlaceholder(UriHostText(entry))) << "[" << entry << "]";
  }
  // The same refused entry gives the same placeholder each time, and two different refused entries
  // give different ones.
  EXPECT_EQ(UriHostText(""), UriHostText(""));
  EXPECT_NE(UriHostText(""), UriHostText("h:0"));
}

TEST(BuildUriTest, PlaceholderIsAUnixPathUnderDevNull) {
  ClientOptions options;
  options.hosts = {"", "127.0.0.1:1"};
  std::string error;
  UriPtr uri = BuildUri(options, &error);
  ASSERT_NE(uri, nullptr) << error;
  const mongoc_host_list_t* first = mongoc_uri_get_hosts(uri.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->family, AF_UNIX);
  EXPECT_TRUE(std::string(first->host).starts_with("/dev/null/")) << first->host;
  ASSERT_NE(first->next, nullptr);
  EXPECT_STREQ(first->next->host_and_port, "127.0.0.1:1");
}

// Removal repeats until no occurrence is left. "xaabby" loses its "ab" to become "xaby", which
// holds a new "ab", so the result is "xy".
TEST(WithoutSecretTest, LeavesOutEveryOccurrence) {
  EXPECT_EQ(WithoutSecret("auth failed for hunter2: hunter2", "hunter2"), "auth failed for : ");
  // Leaving one out must not assemble another.
  EXPECT_EQ(WithoutSecret("xaabby", "ab"), "xy");
  // An empty secret leaves the text as it is.
  EXPECT_EQ(WithoutSecret("unchanged", ""), "unchanged");
}

}  // namespace
}  // namespace vaduve::mongodb
