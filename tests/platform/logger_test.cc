/*
 * Tests platform::log output through LogCapture: Lines gives each written line with its date-time
 * prefix and line end, Bodies gives only the text between. Println joins its items with single
 * spaces. Printf expands %v, and adds a line end only when the format lacks one. Concurrent
 * writers must produce whole, unmixed lines.
 */
#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using testing_support::LogCapture;

TEST(Logger, LineHasDateTimePrefixItemsAndOneLineEnd) {
  LogCapture capture;
  platform::log::Println("new esclient.", 19);
  ASSERT_EQ(capture.Lines().size(), 1u);
  const std::string line = capture.Lines()[0];
  // The pattern requires a yyyy/mm/dd date, an hour from 00 to 23, minutes and seconds from 00 to
  // 59, the items separated by single spaces, and exactly one trailing line end.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}/\d{2}/\d{2} ([01]\d|2[0-3]):[0-5]\d:[0-5]\d new esclient\. 19\n)")))
      << line;
}

TEST(Logger, PlainFormsOfItems) {
  struct Case {
    std::string expected;
    void (*write)();
  };
  // Captureless lambdas convert to the plain function pointer. The cases cover the most negative
  // 64-bit integer printed in full, non-ASCII text passed through unchanged, bool printed as true,
  // a double, and an empty Println giving an empty body.
  const Case cases[] = {
      {"count -9223372036854775808", [] { platform::log::Println("count", INT64_MIN); }},
      {"统计出错 boom", [] { platform::log::Println("统计出错", std::string("boom")); }},
      {"[E] true", [] { platform::log::Println("[E]", true); }},
      {"x 1.5", [] { platform::log::Println("x", 1.5); }},
      {"", [] { platform::log::Println(); }},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so each sees exactly one body.
    LogCapture capture;
    c.write();
    ASSERT_EQ(capture.Bodies().size(), 1u);
    EXPECT_EQ(capture.Bodies()[0], c.expected);
  }
}

TEST(Logger, FormatEndingInLineEndGetsNoSecondOne) {
  LogCapture capture;
  platform::log::Printf("%v,%v\n", "/src/a.cc", 42);
  // %% writes a single percent sign and does not consume an argument.
  platform::log::Printf("%v%% of %v", 50, "x");
  platform::log::Printf("%v,%v", "only");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // kLogPrefixLength cuts off the date and time, leaving the body and its single line end.
  EXPECT_EQ(lines[0].substr(testing_support::kLogPrefixLength), "/src/a.cc,42\n");
  EXPECT_EQ(lines[1].substr(testing_support::kLogPrefixLength), "50% of x\n");
  // A %v with no argument left writes %!v(MISSING) rather than failing.
  EXPECT_EQ(lines[2].substr(testing_support::kLogPrefixLength), "only,%!v(MISSING)\n");
}

TEST(Logger, LinesOfManyThreadsNeverMix) {
  LogCapture capture;
  std::vector<std::thread> threads;
  // Long items make each write large, so lines from different threads that got interleaved would
  // show up.
  const std::string long_item(3000, 'x');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) platform::log::Println("thread", t, long_item);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto bodies = capture.Bodies();
  ASSERT_EQ(bodies.size(), 8u * 200u);
  for (const std::string& body : bodies) {
    // Each body must be exactly one thread's line; any mixing of two writes breaks the pattern.
    EXPECT_TRUE(std::regex_match(body, std::regex("thread [0-7] x{3000}")));
  }
}

}  // namespace
