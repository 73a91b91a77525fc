/*
 * Checks ParseCoordinate and the six-decimal writers through tables of text and values.
 * ParseCoordinate must take the whole text as one decimal number: an optional sign, digits with an
 * optional point, and an optional exponent. Any other text, including surrounding spaces,
 * hexadecimal, the names of infinity or NaN, or a trailing NUL byte, gives zero.
 * CombineCoordinates writes the longitude first, then a hyphen, then the latitude, so a negative
 * latitude yields two hyphens in a row.
 */
#include "address/coordinate_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace address {
namespace {

struct ConversionCase {
  std::string text;
  double value;
};

class ParseCoordinateTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ParseCoordinateTest, ConvertsTheWholeText) {
  const double value = ParseCoordinate(GetParam().text);
  EXPECT_EQ(value, GetParam().value) << '"' << GetParam().text << '"';
  // EXPECT_EQ holds -0.0 equal to 0.0, so the sign is compared on its own; this also makes every
  // refused text, such as "-" or "--1", give positive zero rather than negative zero.
  EXPECT_EQ(std::signbit(value), std::signbit(GetParam().value)) << '"' << GetParam().text << '"';
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Overflow gives a signed infinity rather than a refusal. The long 0.1 text carries more digits
// than a double holds and must round to the same double as "0.1". 5e-324 is the smallest
// subnormal, so it must survive without flushing to zero.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseCoordinateTest,
    testing::Values(ConversionCase{"116.3", 116.3}, ConversionCase{"40", 40.0},
                    ConversionCase{"-33.8", -33.8}, ConversionCase{"+1.5", 1.5},
                    ConversionCase{"1.", 1.0}, ConversionCase{".5", 0.5},
                    ConversionCase{"-0", -0.0}, ConversionCase{"1e3", 1000.0},
                    ConversionCase{"1.5E-2", 0.015}, ConversionCase{"2e+2", 200.0},
                    ConversionCase{"0.1000000000000000055511151231257827", 0.1},
                    ConversionCase{"1e400", kInf}, ConversionCase{"-1e400", -kInf},
                    // Underflow gives the nearest double, not an error.
                    ConversionCase{"1e-400", 0.0}, ConversionCase{"-1e-400", -0.0},
                    ConversionCase{"5e-324", 5e-324}));

// The text with an embedded NUL checks that the whole length is read: a parser that stopped at the
// NUL would accept "1".
INSTANTIATE_TEST_SUITE_P(
    RefusedAsZero, ParseCoordinateTest,
    testing::Values(ConversionCase{"", 0}, ConversionCase{" 1", 0}, ConversionCase{"1 ", 0},
                    ConversionCase{"40.1N", 0}, ConversionCase{"0x10", 0}, ConversionCase{"inf", 0},
                    ConversionCase{"-Infinity", 0}, ConversionCase{"nan", 0},
                    ConversionCase{"NaN", 0}, ConversionCase{".", 0}, ConversionCase{"-", 0},
                    ConversionCase{"1e", 0}, ConversionCase{"1e+", 0}, ConversionCase{"e5", 0},
                    ConversionCase{"1,5", 0}, ConversionCase{"1_000", 0}, ConversionCase{"--1", 0},
                    ConversionCase{"1.2.3", 0}, ConversionCase{std::string("1\0", 2), 0}));

struct FormatCase {
  double longitude;
  double latitude;
  std::string line;
};

class CombineCoordinatesTest : public testing::TestWithParam<FormatCase> {};

TEST_P(CombineCoordinatesTest, WritesSixDecimalsJoinedByAHyphen) {
  EXPECT_EQ(CombineCoordinates(GetParam().longitude, GetParam().latitude), GetParam().line);
}

// Infinities come out as "+Inf" and "-Inf" and NaN as "NaN", with no decimals. 123456789012.125 is
// exact in binary, so all of its digits appear; 5e-324 shows only as zeros.
INSTANTIATE_TEST_SUITE_P(
    Table, CombineCoordinatesTest,
    testing::Values(FormatCase{116.3, 40, "116.300000-40.000000"},
                    FormatCase{151.2, -33.8, "151.200000--33.800000"},
                    FormatCase{-0.1, 51.5, "-0.100000-51.500000"},
                    FormatCase{0, 0, "0.000000-0.000000"}, FormatCase{kInf, -kInf, "+Inf--Inf"},
                    FormatCase{std::numeric_limits<double>::quiet_NaN(), 1, "NaN-1.000000"},
                    // Rounded to nearest from the exact binary value.
                    FormatCase{0.0000005, 1.0000004999, "0.000000-1.000000"},
                    FormatCase{2.5e-7, 0.0000015, "0.000000-0.000002"},
                    FormatCase{123456789012.125, 5e-324, "123456789012.125000-0.000000"}));

// The largest double has 309 digits before the point; adding ".000000" gives 316 characters, so it
// is written in full, with no exponent form.
TEST(CombineCoordinatesTest, WritesTheLargestDoubleInFull) {
  const std::string text = FormatSixDecimals(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u + 7u);
  EXPECT_EQ(text.substr(0, 6), "179769");
  EXPECT_EQ(text.substr(text.size() - 7), ".000000");
  EXPECT_EQ(FormatSixDecimals(-std::numeric_limits<double>::max()).front(), '-');
}

}  // namespace
}  // namespace address
