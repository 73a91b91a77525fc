#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/stacktrace/stacktrace.h"
#include "tests/stacktrace/frame_texts.h"
#include "tests/stacktrace/raise_sites.h"

namespace stacktrace_test {
namespace {

using platform::stacktrace::CurrentExceptionFrames;

// Returns the frames read inside the handler; if raise returns normally, the test is marked failed
// and the result is empty.
template <typename Raise>
std::vector<std::string> FramesCaughtFrom(Raise raise) {
  try {
    raise();
  } catch (...) {
    return FrameTexts(CurrentExceptionFrames());
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

std::string InnerThrowSite() { return FrameText(kRaiseSitesFile, chain_lines.inner_throws); }

TEST(StackCapture, FramesRunFromTheThrowHookThroughTheRaiseToTheStartOfTheThread) {
  std::vector<std::string> frames = FramesCaughtFrom([] { RaiseThroughChain(); });

  ASSERT_FALSE(frames.empty());
  // The walk begins inside the throw hook itself, so its frame comes before the throw site.
  EXPECT_NE(frames.front().find("platform/stacktrace/throw_capture.cc,"), std::string::npos)
      << Listing(frames);
  std::size_t inner = FindExactly(frames, InnerThrowSite());
  ASSERT_NE(inner, kNotFound) << Listing(frames);
  std::size_t middle =
      FindExactly(frames, FrameText(kRaiseSitesFile, chain_lines.middle_calls_inner), inner + 1);
  ASSERT_NE(middle, kNotFound) << Listing(frames);
  std::size_t outer =
      FindExactly(frames, FrameText(kRaiseSitesFile, chain_lines.outer_calls_middle), middle + 1);
  ASSERT_NE(outer, kNotFound) << Listing(frames);
  std::size_t test_body = FindContaining(frames, std::string(__FILE__) + ",", outer + 1);
  ASSERT_NE(test_body, kNotFound) << Listing(frames);
  // main's caller in the C library: the walk reaches the very start of the process.
  EXPECT_NE(FindCLibraryFrame(frames, test_body + 1), kNotFound) << Listing(frames);
}

TEST(StackCapture, FramesOfAnotherThreadReachItsStartRoutine) {
  std::vector<std::string> frames;
  // Joined before the checks, so frames is fully written when read.
  std::thread([&] { frames = FramesCaughtFrom([] { RaiseThroughChain(); }); }).join();

  std::size_t inner = FindExactly(frames, InnerThrowSite());
  ASSERT_NE(inner, kNotFound) << Listing(frames);
  std::size_t thread_body = FindContaining(frames, std::string(__FILE__) + ",", inner + 1);
  ASSERT_NE(thread_body, kNotFound) << Listing(frames);
  // On a non-main thread the walk must end in the C library's thread start routine rather than
  // below main.
  EXPECT_NE(FindCLibraryFrame(frames, thread_body + 1), kNotFound) << Listing(frames);
}

TEST(StackCapture, KeepsEveryFrameOfADeepRecursion) {
  constexpr int kDepth = 300;
  std::vector<std::string> frames = FramesCaughtFrom([] { RecurseThenRaise(kDepth); });

  std::string recursion_frame = FrameText(kRaiseSitesFile, recursion_call_line);
  // All 300 recursion frames are kept, none cut off by a depth limit.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), recursion_frame), kDepth);
  EXPECT_NE(FindContaining(frames, std::string(__FILE__) + ","), kNotFound) << Listing(frames);
}

struct LibraryThrowCase {
  const char* name;
  int (*call)();
  const int* call_line;
};

TEST(StackCapture, ExceptionsThrownInsideTheStandardLibraryKeepTheCallersFrames) {
  const LibraryThrowCase cases[] = {
      {"vector::at", CallVectorAtOutOfRange, &vector_at_call_line},
      {"stoi", CallStoiOnText, &stoi_call_line},
  };
  for (const LibraryThrowCase& library_case : cases) {
    SCOPED_TRACE(library_case.name);
    std::vector<std::string> frames = FramesCaughtFrom(library_case.call);

    // The library's throw helper has no line information but still counts as a frame.
    std::size_t library = FindContaining(frames, "libstdc++.so");
    ASSERT_NE(library, kNotFound) << Listing(frames);
    EXPECT_NE(frames[library].find(",0"), std::string::npos) << Listing(frames);
    // The caller's frame must lie further out than the library's throw helper.
    EXPECT_NE(FindExactly(frames, FrameText(kRaiseSitesFile, *library_case.call_line), library + 1),
              kNotFound)
        << Listing(frames);
  }
}

TEST(StackCapture, FunctionsThatSeveralFilesCarryKeepTheirLines) {
  // Runs all 64 copies without raising; their Ids 0 to 63 sum to 63 * 64 / 2 = 2016. The call also
  // puts raise_sites.cc's own copies to use.
  EXPECT_EQ(CallSharedTemplates(), 63 * 64 / 2);
  std::string header = kRaiseSitesFile;
  header.replace(header.size() - 2, 2, "h");  // raise_sites.cc -> raise_sites.h
  for (std::size_t id = 0; id < kSharedTemplateRaisers.size(); ++id) {
    SCOPED_TRACE(id);
    // Each raiser is thrown in turn; whichever copy the linker kept, its throw must map to the
    // header line.
    std::vector<std::string> frames = FramesCaughtFrom([id] { kSharedTemplateRaisers[id](true); });
    EXPECT_NE(FindExactly(frames, FrameText(header.c_str(), shared_template_throw_line)), kNotFound)
        << Listing(frames);
  }
}

TEST(StackCapture, RethrowKeepsTheOriginalThrowSite) {
  std::vector<std::string> frames = FramesCaughtFrom([] {
    try {
      RaiseThroughChain();
    } catch (...) {
      // A bare throw rethrows the same exception object; its frames stay those of the first throw.
      throw;
    }
  });
  EXPECT_NE(FindExactly(frames, InnerThrowSite()), kNotFound) << Listing(frames);

  std::exception_ptr saved;
  try {
    RaiseThroughChain();
  } catch (...) {
    saved = std::current_exception();
  }
  // Rethrowing a saved exception_ptr on the same thread also keeps the first throw site.
  frames = FramesCaughtFrom([&] { std::rethrow_exception(saved); });
  EXPECT_NE(FindExactly(frames, InnerThrowSite()), kNotFound) << Listing(frames);
}

TEST(StackCapture, OtherExceptionsHandledMeanwhileDoNotReplaceTheCaughtOnesFrames) {
  std::vector<std::string> frames;
  try {
    RaiseThroughChain();
  } catch (...) {
    for (int i = 0; i < 5; ++i) {
      try {
        CallStoiOnText();
      } catch (const std::invalid_argument&) {
      }
    }
    // Read after five other exceptions were thrown and caught inside this handler: the frames must
    // still be those of the exception this handler caught.
    frames = FrameTexts(CurrentExceptionFrames());
  }
  EXPECT_NE(FindExactly(frames, InnerThrowSite()), kNotFound) << Listing(frames);
  EXPECT_EQ(FindExactly(frames, FrameText(kRaiseSitesFile, stoi_call_line)), kNotFound)
      << Listing(frames);
}

TEST(StackCapture, ExceptionRaisedOnAnotherThreadGivesTheCatchingStack) {
  std::exception_ptr saved;
  std::thread([&] {
    try {
      RaiseThroughChain();
    } catch (...) {
      saved = std::current_exception();
    }
  }).join();

  std::vector<std::string> frames = FramesCaughtFrom([&] { std::rethrow_exception(saved); });
  // For an exception thrown on another thread, the other thread's throw site is absent; the frames
  // come from this thread's rethrow, which is why this test's frame is present.
  EXPECT_EQ(FindExactly(frames, InnerThrowSite()), kNotFound) << Listing(frames);
  EXPECT_NE(FindContaining(frames, std::string(__FILE__) + ","), kNotFound) << Listing(frames);
}

}  // namespace
}  // namespace stacktrace_test
