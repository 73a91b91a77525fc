#include "shared_kit/elastic/exception_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/logger.h"
#include "platform/stacktrace/stacktrace.h"
#include "tests/stacktrace/frame_texts.h"
#include "tests/stacktrace/raise_sites.h"
#include "tests/support/log_capture.h"

namespace stacktrace_test {
namespace {

using platform::stacktrace::CurrentExceptionFrames;
using shared_kit::elastic::ReportCaughtException;
using namespace std::chrono_literals;

// Generous: under ThreadSanitizer a few hundred threads take a while to start.
constexpr auto kLineWait = 60s;

// frames is the expected set of frame lines, taken from the same handler as the report.
struct CaughtReport {
  std::vector<std::string> lines;   // as written, prefix and line end included
  std::vector<std::string> bodies;  // without prefix and line end
  std::vector<std::string> frames;  // what the stack walk answered inside the same handler
};

// Catches what `raise` throws the way Count does and collects every line of the report.
CaughtReport ReportOf(const std::function<void()>& raise) {
  testing_support::LogCapture capture;
  CaughtReport report;
  try {
    raise();
  } catch (...) {
    // Taken before reporting and inside the same handler, so both read the frames of the same
    // caught exception.
    report.frames = FrameTexts(CurrentExceptionFrames());
    ReportCaughtException();
  }
  // Frame lines may arrive after ReportCaughtException returns, so wait for 1 + frames lines; a
  // shortfall after kLineWait fails the test.
  EXPECT_TRUE(capture.WaitForLines(1 + report.frames.size(), kLineWait));
  report.lines = capture.Lines();
  report.bodies = capture.Bodies();
  return report;
}

std::vector<std::string> FrameBodies(const CaughtReport& report) {
  if (report.bodies.empty()) return {};
  // The first body is the error line; what follows are the frame lines. Empty input yields empty
  // output.
  return {report.bodies.begin() + 1, report.bodies.end()};
}

// Lets two sets of frame lines be compared on which lines appear and how often, whatever their
// order.
std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(ExceptionReport, WithoutAnExceptionBeingHandledLogsNothing) {
  testing_support::LogCapture capture;
  // Called before any throw, and again below after the handler has ended: in neither case is an
  // exception being handled.
  ReportCaughtException();
  try {
    throw std::runtime_error("handled and done");
  } catch (...) {
  }
  ReportCaughtException();

  // 200ms is given for a line that must never come.
  EXPECT_FALSE(capture.WaitForLines(1, 200ms));
}

struct Unprintable {};

struct ValueCase {
  const char* name;
  std::function<void()> raise;
  std::string error_line;
};

TEST(ExceptionReport, ErrorLineHoldsThePlainFormOfTheValue) {
  // Covers a std::exception (its message), std::string, a C string, 64-bit signed and unsigned
  // extremes, short, and a type with no printable form, which is reported by its full type name.
  const ValueCase cases[] = {
      {"error", [] { throw std::runtime_error("connection reset"); }, "[E] connection reset"},
      {"string", [] { throw std::string("plain text"); }, "[E] plain text"},
      {"C string", [] { throw "C text"; }, "[E] C text"},
      {"int", [] { throw 42; }, "[E] 42"},
      {"int64", [] { throw std::int64_t{-9'000'000'000}; }, "[E] -9000000000"},
      {"uint64", [] { throw std::numeric_limits<std::uint64_t>::max(); },
       "[E] 18446744073709551615"},
      {"short", [] { throw short{-7}; }, "[E] -7"},
      {"other", [] { throw Unprintable{}; },
       "[E] stacktrace_test::(anonymous namespace)::Unprintable"},
  };
  for (const ValueCase& value_case : cases) {
    SCOPED_TRACE(value_case.name);
    CaughtReport report = ReportOf(value_case.raise);
    ASSERT_FALSE(report.bodies.empty());
    EXPECT_EQ(report.bodies.front(), value_case.error_line);
  }
}

TEST(ExceptionReport, WritesOneLinePerFrameAfterTheErrorLine) {
  CaughtReport report = ReportOf([] { RaiseThroughChain(); });

  // Exactly one line per frame and nothing else.
  ASSERT_EQ(report.lines.size(), 1 + report.frames.size());
  EXPECT_EQ(report.bodies.front(), "[E] raised deep");
  EXPECT_EQ(Sorted(FrameBodies(report)), Sorted(report.frames));
  std::vector<std::string> bodies = FrameBodies(report);
  for (int line :
       {chain_lines.inner_throws, chain_lines.middle_calls_inner, chain_lines.outer_calls_middle}) {
    // Each of the three call sites of the chain must have its own line.
    EXPECT_NE(FindExactly(bodies, FrameText(kRaiseSitesFile, line)), kNotFound) << Listing(bodies);
  }
  // The test body's own frame is matched by this file's path followed by a comma.
  EXPECT_NE(FindContaining(bodies, std::string(__FILE__) + ","), kNotFound) << Listing(bodies);

  // A frame line is the date-time prefix, a file with no spaces, a comma, a line number and one
  // line end.
  const std::regex frame_line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} [^ \n]+,\d+\n)");
  for (std::size_t i = 1; i < report.lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(report.lines[i], frame_line)) << report.lines[i];
  }
}

TEST(ExceptionReport, DeepRecursionGivesALineForEveryFrame) {
  constexpr int kDepth = 300;
  CaughtReport report = ReportOf([] { RecurseThenRaise(kDepth); });

  EXPECT_EQ(report.bodies.front(), "[E] bottom of the recursion");
  std::vector<std::string> bodies = FrameBodies(report);
  // 300 levels each give a line with the same text, so that text must occur exactly kDepth times.
  EXPECT_EQ(bodies.size(), report.frames.size());
  EXPECT_EQ(
      std::count(bodies.begin(), bodies.end(), FrameText(kRaiseSitesFile, recursion_call_line)),
      kDepth);
}

TEST(ExceptionReport, ExceptionFromTheStandardLibraryNamesItsCaller) {
  CaughtReport report = ReportOf([] { CallVectorAtOutOfRange(); });

  ASSERT_FALSE(report.bodies.empty());
  // Matched with find rather than equality: the standard library's message continues after this
  // text.
  EXPECT_NE(report.bodies.front().find("[E] vector::_M_range_check"), std::string::npos)
      << report.bodies.front();
  std::vector<std::string> bodies = FrameBodies(report);
  // The frame of the call into the library must still be reported.
  EXPECT_NE(FindExactly(bodies, FrameText(kRaiseSitesFile, vector_at_call_line)), kNotFound)
      << Listing(bodies);
}

// A sink that holds back every frame line until released (or a time-out, so that a report that
// waits for its tasks fails the test rather than hanging it).
class GatedSink {
 public:
  // Error lines pass at once. Every other line waits inside the sink, up to 10s, until Release.
  // wait_for unlocks the mutex while waiting, so Release, LineCount and WaitForLines can still
  // run.
  GatedSink() {
    platform::log::SetSinkForTesting([this](std::string_view line) {
      std::unique_lock lock(mutex_);
      if (line.find("[E]") == std::string_view::npos) {
        changed_.wait_for(lock, 10s, [&] { return released_; });
      }
      lines_.emplace_back(line);
      // Wakes both WaitForLines and any line still waiting for Release, each of which rechecks its
      // own predicate.
      changed_.notify_all();
    });
  }
  // Restores the logger's own sink after the test.
  ~GatedSink() { platform::log::SetSinkForTesting(nullptr); }

  std::size_t LineCount() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool WaitForLines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLineWait, [&] { return lines_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::string> lines_;
};

// If ReportCaughtException waited for its frame lines, it would sit in the gated sink for up to
// 10s per line and LineCount would then exceed 1.
TEST(ExceptionReport, ReturnsWithoutWaitingForTheFrameLines) {
  GatedSink sink;
  std::size_t frame_count = 0;
  try {
    RaiseThroughChain();
  } catch (...) {
    frame_count = CurrentExceptionFrames().size();
    ReportCaughtException();
  }

  // Reaching this point with only the error line written shows the call returned while the frame
  // lines were still held.
  EXPECT_EQ(sink.LineCount(), 1u);  // only the error line got through
  sink.Release();
  // Once released, every held frame line must arrive.
  EXPECT_TRUE(sink.WaitForLines(1 + frame_count));
}

}  // namespace
}  // namespace stacktrace_test
