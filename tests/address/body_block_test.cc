#include "address/body_block.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "tests/support/memory_limited_child.h"

namespace address {
namespace {

// Bytes that differ from their neighbours, so that a byte out of place shows.
std::string Pattern(std::size_t size, std::size_t start = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((start + i) * 131 % 251);
  return bytes;
}

// Pages touched for the first time by this process so far.
long FirstTouches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

TEST(BodyBlockTest, HoldsEveryByteWhateverTheSizeOfThePieces) {
  constexpr std::size_t kTotal = (std::size_t{3} << 20) + 5;  // several growths
  const std::string expected = Pattern(kTotal);
  for (const std::size_t piece : {std::size_t{1} << 0, std::size_t{4093}, std::size_t{65536},
                                  (std::size_t{1} << 20) + 3, kTotal}) {
    BodyBlock block;
    for (std::size_t at = 0; at < kTotal; at += piece) {
      block.Append(std::string_view(expected).substr(at, piece));
    }
    EXPECT_EQ(block.view(), expected) << "piece " << piece;
    EXPECT_GE(block.capacity(), block.size());
  }
}

TEST(BodyBlockTest, WritesIntoItsRoomAndCommitsWhatWasWritten) {
  BodyBlock block;
  block.Append("[{");
  char* room = block.Room(100);
  std::memcpy(room, "\"lat\":\"1\"}]", 11);
  block.Commit(11);
  EXPECT_EQ(block.view(), "[{\"lat\":\"1\"}]");
  EXPECT_GE(block.capacity() - block.size(), 89u);
}

TEST(BodyBlockTest, GrowingTouchesNoneOfTheBytesThatItHolds) {
  // A growth that copied what the block holds would touch fresh pages for all of it: thousands
  // of small pages, or at least 32 huge ones, for the 64 MiB held at the first growth below.
  constexpr std::size_t kPiece = 16384;
  constexpr long kMostTouchesOfOnePiece = 16;
  const std::string piece = Pattern(kPiece, 7);
  BodyBlock block;
  while (block.size() < (std::size_t{64} << 20)) block.Append(piece);
  int growths = 0;
  while (growths < 2) {
    const std::size_t capacity = block.capacity();
    const long before = FirstTouches();
    block.Append(piece);
    const long touched = FirstTouches() - before;
    if (block.capacity() == capacity) continue;
    ++growths;
    EXPECT_LE(touched, kMostTouchesOfOnePiece) << "growth from " << capacity << " bytes";
  }
  for (std::size_t at = 0; at < block.size(); at += kPiece) {
    ASSERT_EQ(block.view().substr(at, kPiece), piece) << "at " << at;
  }
}

TEST(BodyBlockTest, GivesItsMemoryBackAtOnceAndPassesItOnWhenMoved) {
  BodyBlock block;
  block.Append(Pattern(100000));
  BodyBlock moved(std::move(block));
  EXPECT_EQ(moved.view(), Pattern(100000));
  EXPECT_EQ(block.size(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(block.capacity(), 0u);

  BodyBlock assigned;
  assigned.Append("replaced");
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), Pattern(100000));

  assigned.Release();
  EXPECT_EQ(assigned.size(), 0u);
  EXPECT_EQ(assigned.capacity(), 0u);
  EXPECT_EQ(assigned.view(), "");
  assigned.Append("again");
  EXPECT_EQ(assigned.view(), "again");
}

TEST(BodyBlockTest, RunsOutOfMemoryWithBadAllocAndKeepsWhatItHeld) {
  if (!testing_support::kAddressSpaceLimitWorks) {
    GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  }
  constexpr std::size_t kHeadroom = std::size_t{96} << 20;
  const auto outcome = testing_support::RunInMemoryLimitedChild(
      kHeadroom,
      [] {
        constexpr std::size_t kPiece = std::size_t{1} << 20;
        const std::string piece = Pattern(kPiece, 3);
        BodyBlock block;
        try {
          for (;;) block.Append(piece);
        } catch (const std::bad_alloc&) {
        }
        // Doubling alone would stop at 64 MiB; smaller steps use the room that is left.
        if (block.size() <= (std::size_t{64} << 20)) {
          return "held only " + std::to_string(block.size()) + " bytes";
        }
        for (std::size_t at = 0; at < block.size(); at += kPiece) {
          if (block.view().substr(at, kPiece) != piece)
            return "a piece changed at " + std::to_string(at);
        }
        return std::string();
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(outcome.exited) << outcome.report;
  EXPECT_EQ(outcome.report, "");
}

}  // namespace
}  // namespace address
