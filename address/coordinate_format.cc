#include "address/coordinate_format.h"

#include <locale.h>
#include <stdlib.h>

#include <array>
#include <charconv>
#include <cmath>

namespace address {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits from position i and answers how many there were.
std::size_t SkipDigits(std::string_view text, std::size_t& i) {
  const std::size_t start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i - start;
}

bool IsPlainDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = SkipDigits(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += SkipDigits(text, i);
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (SkipDigits(text, i) == 0) return false;
  }
  return i == text.size();
}

locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

}  // namespace

double ParseCoordinate(std::string_view text) {
  if (!IsPlainDecimal(text)) return 0;
  const std::string terminated(text);
  // strtod rounds to nearest and answers HUGE_VAL of the right sign on overflow, a denormal or
  // zero on underflow; its ERANGE report is deliberately not treated as a failure.
  const locale_t c_locale = CLocale();
  if (c_locale == static_cast<locale_t>(nullptr)) {
    return strtod(terminated.c_str(), nullptr);  // the program never leaves the "C" locale
  }
  return strtod_l(terminated.c_str(), nullptr, c_locale);
}

std::string FormatSixDecimals(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Up to 309 integer digits, a sign, a point and six decimals.
  std::array<char, 330> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::fixed, 6);
  if (error != std::errc()) return "NaN";  // unreachable: the buffer fits every finite double
  return std::string(buffer.data(), end);
}

std::string CombineCoordinates(double longitude, double latitude) {
  return FormatSixDecimals(longitude) + "-" + FormatSixDecimals(latitude);
}

}  // namespace address
