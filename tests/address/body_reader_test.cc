#include "address/body_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/address/gzip.h"

namespace address {
namespace {

// Cuts data into pieces of at most `size` bytes, as a transfer hands a body over.
std::vector<std::string> Pieces(const std::string& data, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < data.size(); at += size) pieces.push_back(data.substr(at, size));
  return pieces;
}

const std::string kPlaces = R"([{"lat":"40.0019","lon":"116.3264","display_name":"清华大学"}])";

TEST(BodyReaderTest, HoldsThePiecesAsTheyCameOrUnpacked) {
  const std::string large(300000, 'x');
  for (const std::string& original : {kPlaces, large}) {
    for (const bool gzip_coded : {false, true}) {
      const std::string sent = gzip_coded ? address_testing::Gzip(original) : original;
      BodyReader reader(gzip_coded, [] { return true; });
      for (const std::string& piece : Pieces(sent, 1000)) ASSERT_TRUE(reader.Take(piece));
      EXPECT_TRUE(reader.Finish());
      EXPECT_EQ(reader.body().view(), original) << "gzip " << gzip_coded;
      EXPECT_FALSE(reader.stopped());
    }
  }
}

TEST(BodyReaderTest, FailsOnDamagedOrCutGzipWithoutStopping) {
  const std::string packed = address_testing::Gzip(kPlaces);
  BodyReader damaged(true, [] { return true; });
  EXPECT_FALSE(
      damaged.Take(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03 not deflate data", 27)));
  EXPECT_FALSE(damaged.stopped());
  EXPECT_NE(damaged.error(), "");

  BodyReader cut(true, [] { return true; });
  EXPECT_TRUE(cut.Take(packed.substr(0, packed.size() / 2)));
  EXPECT_FALSE(cut.Finish());
  EXPECT_NE(cut.error(), "");
}

// keep_going answers yes `allowed` times and no from then on; after a no, nothing more is taken.
TEST(BodyReaderTest, AsksBeforeEveryPieceAndTakesNothingOnceToldToStop) {
  const std::string plain(20 * 16384, 'p');
  const std::vector<std::string> pieces = Pieces(plain, 16384);
  for (const std::size_t allowed : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    std::size_t asked = 0;
    BodyReader reader(false, [&] { return asked++ < allowed; });
    std::size_t taken = 0;
    while (taken < pieces.size() && reader.Take(pieces[taken])) ++taken;
    EXPECT_EQ(taken, allowed);
    EXPECT_TRUE(reader.stopped());
    EXPECT_EQ(asked, allowed + 1) << "one question per piece, none after the no";
    EXPECT_EQ(reader.body().size(), allowed * 16384) << "the refused piece is not held";
    EXPECT_FALSE(reader.Take(pieces.back()));
    EXPECT_EQ(reader.body().size(), allowed * 16384);
  }
}

TEST(BodyReaderTest, AsksBeforeEveryUnpackingStepOfAPiece) {
  // One small piece that unpacks to 8 MiB: one question for the piece, one before each step.
  const std::string packed = address_testing::GzipOfZeros(std::size_t{8} << 20);
  ASSERT_LT(packed.size(), 16384u);
  for (const std::size_t allowed : {std::size_t{1}, std::size_t{2}, std::size_t{40}}) {
    std::size_t asked = 0;
    BodyReader reader(true, [&] { return asked++ < allowed; });
    EXPECT_FALSE(reader.Take(packed));
    EXPECT_TRUE(reader.stopped());
    EXPECT_EQ(reader.error(), "");
    EXPECT_EQ(asked, allowed + 1) << "none after the no";
    // The first question is for the piece; each later yes lets one step run.
    EXPECT_LE(reader.body().size(), (allowed - 1) * GzipBody::kStepSize);
  }
}

}  // namespace
}  // namespace address
