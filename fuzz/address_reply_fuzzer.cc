// The geocoding reply on its way to the printed line: the body decoder (keeping every place, and
// the first alone), the conversion of each coordinate text and the "%.6f-%.6f" line. The raw input
// also goes straight to the conversion.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "address/coordinate_format.h"
#include "address/reply_decoding.h"
#include "fuzz/fuzz_check.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Written apart from the converter's own test, so that the two can disagree: an optional sign,
// digits with an optional point (at least one digit in all), an optional exponent with digits.
bool LooksPlainDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

void CheckConversion(std::string_view text) {
  const double value = address::ParseCoordinate(text);
  if (!LooksPlainDecimal(text)) {
    FUZZ_CHECK(value == 0, "a text that is no plain decimal must give 0");
    return;
  }
  // from_chars rounds to nearest as well, but takes no '+' and reports a range error instead of
  // answering an infinity or a value rounded to zero.
  std::string_view unsigned_text = text;
  if (!unsigned_text.empty() && unsigned_text[0] == '+') unsigned_text.remove_prefix(1);
  double expected = 0;
  const auto [end, error] =
      std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), expected);
  FUZZ_CHECK(end == unsigned_text.data() + unsigned_text.size(), "from_chars stopped early");
  if (error == std::errc::result_out_of_range) {
    FUZZ_CHECK(std::isinf(value) || std::fabs(value) < 1e-300, "out of range but finite");
    return;
  }
  FUZZ_CHECK(error == std::errc(), "from_chars failed on a plain decimal");
  FUZZ_CHECK(value == expected && std::signbit(value) == std::signbit(expected),
             "not the nearest double");
}

void CheckSixDecimals(double value) {
  const std::string text = address::FormatSixDecimals(value);
  if (std::isnan(value)) {
    FUZZ_CHECK(text == "NaN", "NaN");
  } else if (std::isinf(value)) {
    FUZZ_CHECK(text == (value > 0 ? "+Inf" : "-Inf"), "infinity");
  } else {
    char expected[400];
    std::snprintf(expected, sizeof expected, "%.6f", value);
    FUZZ_CHECK(text == expected, "differs from printf's %.6f");
  }
}

// What a JSON parser makes of a body that the decoder accepted: the number of places (the size of
// the top-level array, 0 for null).
void CheckAgainstRapidJson(std::string_view body, std::size_t places) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (document.HasParseError()) {
    // Our decoding accepts lone surrogate escapes and numbers beyond a double; RapidJSON
    // does not.
    const auto code = document.GetParseError();
    FUZZ_CHECK(code == rapidjson::kParseErrorStringUnicodeSurrogateInvalid ||
                   code == rapidjson::kParseErrorNumberTooBig,
               "the decoder accepted a body that is not JSON");
    return;
  }
  FUZZ_CHECK(document.IsArray() || document.IsNull(), "accepted a body that is no list");
  FUZZ_CHECK(places == (document.IsArray() ? document.Size() : 0),
             "place count differs from a JSON parser's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckConversion(input);

  const address::DecodedReply reply = address::DecodeReply(input);
  // Keeping the first place alone, as the program does, checks the same and keeps its front.
  const address::DecodedReply first = address::DecodeReply(input, 1);
  FUZZ_CHECK(first.ok() == reply.ok() && first.error == reply.error,
             "keeping one place changed the outcome");
  FUZZ_CHECK(first.results.size() == std::min<std::size_t>(reply.results.size(), 1),
             "keeping one place kept another number of places");
  if (!first.results.empty()) {
    FUZZ_CHECK(first.results[0].Latitude == reply.results[0].Latitude &&
                   first.results[0].Longitude == reply.results[0].Longitude,
               "the place kept differs from the first place");
  }
  if (reply.ok()) {
    // JSON never holds a raw NUL byte, where RapidJSON would stop reading.
    FUZZ_CHECK(input.find('\0') == std::string_view::npos, "accepted a raw NUL byte");
    CheckAgainstRapidJson(input, reply.results.size());
  }
  for (const address::NominationResponse& place : reply.results) {
    CheckConversion(place.Longitude);
    CheckConversion(place.Latitude);
    const double longitude = address::ParseCoordinate(place.Longitude);
    const double latitude = address::ParseCoordinate(place.Latitude);
    CheckSixDecimals(longitude);
    CheckSixDecimals(latitude);
    FUZZ_CHECK(
        address::CombineCoordinates(longitude, latitude) ==
            address::FormatSixDecimals(longitude) + "-" + address::FormatSixDecimals(latitude),
        "the line is not the two coordinates joined by '-'");
  }
  return 0;
}
