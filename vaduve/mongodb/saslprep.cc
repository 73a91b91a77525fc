#include "vaduve/mongodb/saslprep.h"

#include <gsasl.h>

#include <string_view>
#include <vector>

namespace vaduve::mongodb {
namespace {

// The client's password is a query string in stringprep's terms, hence unassigned code points
// are allowed.
bool Prepares(const std::string& text) {
  char* prepared = nullptr;
  int stringprep_rc = 0;
  const int rc = gsasl_saslprep(text.c_str(), GSASL_ALLOW_UNASSIGNED, &prepared, &stringprep_rc);
  gsasl_free(prepared);
  return rc == GSASL_OK;
}

struct CodePoint {
  char32_t value;
  std::string_view bytes;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF. Nothing when the text
// is not UTF-8.
std::optional<std::vector<CodePoint>> SplitUtf8(std::string_view text) {
  std::vector<CodePoint> points;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
      length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return std::nullopt;
    }
    points.push_back({value, text.substr(at, length)});
    at += length;
  }
  return points;
}

// The control characters that stringprep prohibits (RFC 3454, tables C.2.1 and C.2.2): the ASCII
// ones and those beyond, such as U+0085, U+2028 and U+FEFF. (Some of the latter are mapped to
// nothing before the prohibition applies, and so never make a refusal.)
bool IsControl(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kControls[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
      {0x180E, 0x180E}, {0x200C, 0x200D}, {0x2028, 0x2029}, {0x2060, 0x2063},
      {0x206A, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFC}, {0x1D173, 0x1D17A},
  };
  for (const Range& range : kControls) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> SaslprepRefusal(const std::string& password) {
  // A NUL would end the text handed to the profile early.
  if (password.find('\0') != std::string::npos) return "it holds a control character";
  if (Prepares(password)) return std::nullopt;
  const auto points = SplitUtf8(password);
  if (!points) return "it is not valid UTF-8 text";
  // The profile refuses some characters wherever they stand: the first such one names the kind.
  for (const CodePoint& point : *points) {
    if (Prepares(std::string(point.bytes))) continue;
    if (IsControl(point.value)) return "it holds a control character";
    return "it holds a prohibited non-ASCII character";
  }
  // Every character passes alone, so the mix is refused: right-to-left text that does not begin
  // and end with a right-to-left character, or is mixed with left-to-right characters.
  return "it mixes right-to-left text with other characters in a way the profile refuses";
}

}  // namespace vaduve::mongodb
