/*
 * Tests GzipBody, which unpacks a gzip stream fed in pieces into a BodyBlock. The Unpack helper
 * feeds the data in pieces of a chosen size, stops at the first refused piece, and calls Finish
 * only after every piece has been taken. That helper drives checks on piece sizes down to single
 * bytes, on members placed one after another, on empty input and on damaged input. The last test
 * builds GzipBody with a function it asks before each bounded step of output; once the function
 * answers no, the feed fails and the body counts as stopped.
 */
#include "address/gzip_body.h"

#include <gtest/gtest.h>

#include "tests/address/gzip.h"

namespace address {
namespace {

struct Unpacked {
  bool ok;
  std::string text;
};

// Feeds packed in pieces of piece_size bytes, as a body may arrive.
Unpacked Unpack(const std::string& packed, std::size_t piece_size) {
  // Built with no question function, so it never stops on its own.
  GzipBody gzip;
  BodyBlock out;
  for (std::size_t offset = 0; offset < packed.size(); offset += piece_size) {
    const std::string piece = packed.substr(offset, piece_size);
    // A refused piece ends the feed; the text unpacked up to that point is returned so a failing
    // test can show it.
    if (!gzip.Feed(piece.data(), piece.size(), out)) {
      EXPECT_NE(gzip.error(), "");
      return {false, std::string(out.view())};
    }
  }
  // Finish reports whether the stream ended cleanly at the end of a member. A stream cut short is
  // accepted piece by piece and fails only here.
  const bool ok = gzip.Finish();
  if (!ok) {
    EXPECT_NE(gzip.error(), "");
  }
  return {ok, std::string(out.view())};
}

const std::string kPlaces = R"([{"lat":"40.0019","lon":"116.3264","display_name":"清华大学"}])";

TEST(GzipBodyTest, UnpacksWhateverTheSizeOfThePieces) {
  const std::string large(300000, 'x');  // unpacks to more than one output buffer
  // The empty string still packs into a full member with a header and a trailer, and it must
  // unpack to nothing.
  for (const std::string& original : {kPlaces, large, std::string()}) {
    const std::string packed = address_testing::Gzip(original);
    // One-byte pieces split every header field, every deflate block and the trailer at every
    // possible point.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, packed.size()}) {
      const Unpacked result = Unpack(packed, piece);
      EXPECT_TRUE(result.ok) << "piece " << piece;
      EXPECT_EQ(result.text, original) << "piece " << piece;
    }
  }
}

TEST(GzipBodyTest, UnpacksMembersOneAfterAnother) {
  // Two members joined end to end must unpack as one text, so the decoder has to start over after
  // each member's trailer.
  const std::string packed = address_testing::Gzip("[{\"lat\":") + address_testing::Gzip("\"1\"}]");
  for (const std::size_t piece : {std::size_t{1}, packed.size()}) {
    const Unpacked result = Unpack(packed, piece);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, "[{\"lat\":\"1\"}]");
  }
}

// Finish with nothing fed succeeds: an empty body is not a cut stream.
TEST(GzipBodyTest, AnEmptyBodyIsEmpty) {
  GzipBody gzip;
  EXPECT_TRUE(gzip.Finish());
}

TEST(GzipBodyTest, RefusesDamagedOrShortenedData) {
  const std::string packed = address_testing::Gzip(kPlaces);
  // A gzip member ends with a CRC-32 and then the length mod 2^32, four bytes each. size-8 is the
  // first byte of the CRC and size-1 is the last byte of the length.
  std::string bad_checksum = packed;
  bad_checksum[bad_checksum.size() - 8] ^= 0x01;
  std::string bad_length = packed;
  bad_length[bad_length.size() - 1] ^= 0x01;
  std::string bad_data = packed;
  // Byte 12 lies past the fixed ten-byte header, inside the deflate data.
  bad_data[12] ^= 0x55;
  const struct {
    const char* name;
    std::string data;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() / 2)},
      {"no trailer", packed.substr(0, packed.size() - 8)},
      {"checksum", bad_checksum},
      {"length", bad_length},
      {"damaged", bad_data},
      {"garbage after", packed + "garbage"},
      {"zeros after", packed + std::string(4, '\0')},
      {"plain text", kPlaces},
      {"zlib not gzip", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)},
  };
  for (const auto& test : cases) {
    // Each case is fed both a byte at a time and in one piece, since a check that is made only at
    // piece boundaries might miss one of the two.
    for (const std::size_t piece : {std::size_t{1}, test.data.size()}) {
      EXPECT_FALSE(Unpack(test.data, piece).ok) << test.name << ", piece " << piece;
    }
  }
}

TEST(GzipBodyTest, AsksBeforeEachBoundedStepAndStopsWhenTold) {
  // One small piece that unpacks to 8 MiB.
  const std::string packed = address_testing::GzipOfZeros(std::size_t{8} << 20);
  // steps_needed is the least number of full steps that holds all 8 MiB; with steps_allowed 3, the
  // fourth question gets the no, and at most three steps of output exist.
  const std::size_t steps_needed = (std::size_t{8} << 20) / GzipBody::kStepSize;
  // Zero means the very first question is answered no, so nothing is unpacked. steps_needed + 10
  // means the answer is never no.
  for (const std::size_t steps_allowed : {std::size_t{0}, std::size_t{3}, steps_needed + 10}) {
    std::size_t asked = 0;
    GzipBody gzip([&] { return asked++ < steps_allowed; });
    BodyBlock out;
    const bool fed = gzip.Feed(packed.data(), packed.size(), out);
    if (steps_allowed < steps_needed) {
      EXPECT_FALSE(fed) << steps_allowed;
      EXPECT_TRUE(gzip.stopped()) << steps_allowed;
      // Being stopped also leaves an error text behind.
      EXPECT_NE(gzip.error(), "") << steps_allowed;
      EXPECT_EQ(asked, steps_allowed + 1) << "no step after the answer no";
      EXPECT_LE(out.size(), steps_allowed * GzipBody::kStepSize);
    } else {
      EXPECT_TRUE(fed);
      EXPECT_TRUE(gzip.Finish());
      EXPECT_FALSE(gzip.stopped());
      EXPECT_EQ(out.view(), std::string(std::size_t{8} << 20, '\0'));
      // GE rather than equal, since the final question or a short last step may add to the count.
      EXPECT_GE(asked, steps_needed) << "asked before every step";
    }
  }
}

}  // namespace
}  // namespace address
