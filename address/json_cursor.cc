/*
 * A left-to-right JSON cursor: every reader works from position_ over the viewed text_, so the
 * text must outlive the cursor. Readers skip white space where a token may follow, and on failure
 * they record a message with the byte position through Fail. ReadString decodes into a TextSink:
 * it resolves escapes, passes well-formed UTF-8 through and replaces anything else with U+FFFD.
 * SkipValue walks any nesting with an explicit stack of container kinds, and it uses SkipScalar
 * and SkipMemberName for the leaves.
 */
#include "address/json_cursor.h"

#include <vector>

namespace address {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Encodes a code point in one to four bytes chosen by its range; for example, 0xE9 gives 0xC3
// 0xA9. ReadEscape never passes a lone surrogate here.
void AppendUtf8(unsigned code, TextSink& out) {
  char bytes[4];
  std::size_t length = 0;
  if (code < 0x80) {
    bytes[length++] = static_cast<char>(code);
  } else if (code < 0x800) {
    bytes[length++] = static_cast<char>(0xC0 | code >> 6);
    bytes[length++] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes[length++] = static_cast<char>(0xE0 | code >> 12);
    bytes[length++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes[length++] = static_cast<char>(0xF0 | code >> 18);
    bytes[length++] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | (code & 0x3F));
  }
  out.Append(std::string_view(bytes, length));
}

// Length of the well-formed UTF-8 sequence (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF) that starts text, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // text must not be empty; ReadString calls this only while a byte is left.
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // low and high narrow only the second byte. After E0 it must be A0..BF (no overlong form), after
  // ED 80..9F (no surrogates), after F0 90..BF, and after F4 80..8F (nothing above U+10FFFF).
  // Leads C0, C1 and F5 and above are never valid.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

const char* DescribeJsonKind(JsonKind kind) {
  switch (kind) {
    case JsonKind::kInvalid:
      return "an invalid value";
    case JsonKind::kNull:
      return "null";
    case JsonKind::kBoolean:
      return "a boolean";
    case JsonKind::kNumber:
      return "a number";
    case JsonKind::kText:
      return "a text";
    case JsonKind::kObject:
      return "an object";
    case JsonKind::kArray:
      return "an array";
  }
  // Reached only for a value outside the enumerators.
  return "a value";
}

void JsonCursor::SkipWhiteSpace() {
  while (position_ < text_.size()) {
    const char c = text_[position_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++position_;
  }
}

// Looks only at the first character, so "nx" still answers kNull and the read that follows checks
// the whole literal. It skips no white space itself.
JsonKind JsonCursor::PeekKind() const {
  if (AtEnd()) return JsonKind::kInvalid;
  const char c = text_[position_];
  switch (c) {
    case 'n':
      return JsonKind::kNull;
    case 't':
    case 'f':
      return JsonKind::kBoolean;
    case '"':
      return JsonKind::kText;
    case '{':
      return JsonKind::kObject;
    case '[':
      return JsonKind::kArray;
    default:
      return c == '-' || IsDigit(c) ? JsonKind::kNumber : JsonKind::kInvalid;
  }
}

// Always answers false, so a reader can return it directly; a message reads like "invalid number
// (at byte 12)". A later failure overwrites an earlier one.
bool JsonCursor::Fail(const std::string& what) {
  error_ = what + " (at byte " + std::to_string(position_) + ")";
  return false;
}

bool JsonCursor::Expect(char c, const char* expected) {
  if (Consume(c)) return true;
  return Fail(AtEnd() ? std::string("unexpected end of input, expecting ") + expected
                      : std::string("unexpected character, expecting ") + expected);
}

// The white space stays skipped even when c is not next.
bool JsonCursor::Consume(char c) {
  SkipWhiteSpace();
  if (AtEnd() || text_[position_] != c) return false;
  ++position_;
  return true;
}

bool JsonCursor::ReadLiteral(std::string_view word) {
  // substr stops at the end of the text, so a cut-off literal simply compares unequal.
  if (text_.substr(position_, word.size()) != word) {
    return Fail("invalid literal, expecting " + std::string(word));
  }
  position_ += word.size();
  return true;
}

bool JsonCursor::ReadNull() { return ReadLiteral("null"); }

// -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)? : syntax only, so no size is too big.
bool JsonCursor::ReadNumber() {
  const auto digits = [&] {
    const std::size_t start = position_;
    while (position_ < text_.size() && IsDigit(text_[position_])) ++position_;
    return position_ - start;
  };
  const auto next_is = [&](char c) { return position_ < text_.size() && text_[position_] == c; };
  // A leading 0 takes no further integer digits: for "01" it stops after the 0 and leaves the 1 to
  // the caller.
  if (next_is('-')) ++position_;
  if (next_is('0')) {
    ++position_;
  } else if (digits() == 0) {
    return Fail("invalid number");
  }
  if (next_is('.')) {
    ++position_;
    if (digits() == 0) return Fail("invalid number, expecting a digit after the point");
  }
  if (next_is('e') || next_is('E')) {
    ++position_;
    if (next_is('+') || next_is('-')) ++position_;
    if (digits() == 0) return Fail("invalid number, expecting a digit in the exponent");
  }
  return true;
}

bool JsonCursor::ReadHex4(unsigned& code) {
  // Builds the value most significant digit first, so "00e9" gives 0xE9. On a bad digit, position_
  // is set back so that the error points at that digit.
  if (text_.size() - position_ < 4) return Fail("unexpected end of input in \\u escape");
  code = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = text_[position_++];
    code <<= 4;
    if (IsDigit(c)) {
      code |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      code |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      code |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      --position_;
      return Fail("invalid hexadecimal digit in \\u escape");
    }
  }
  return true;
}

bool JsonCursor::ReadEscape(TextSink& out) {
  if (AtEnd()) return Fail("unexpected end of input in escape");
  const char c = text_[position_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out.Append(std::string_view(&c, 1));
      return true;
    case 'b':
      out.Append("\b");
      return true;
    case 'f':
      out.Append("\f");
      return true;
    case 'n':
      out.Append("\n");
      return true;
    case 'r':
      out.Append("\r");
      return true;
    case 't':
      out.Append("\t");
      return true;
    case 'u':
      break;
    default:
      // Points the error at the character after the backslash.
      --position_;
      return Fail("invalid escape character");
  }
  unsigned code = 0;
  if (!ReadHex4(code)) return false;
  if (code < 0xD800 || code > 0xDFFF) {
    AppendUtf8(code, out);
    return true;
  }
  // A high surrogate pairs with an immediately following low one; anything else unpaired is
  // replaced, and a following escape is read on its own.
  if (code <= 0xDBFF && text_.substr(position_, 2) == "\\u") {
    // The second escape is read tentatively; a bad hex digit in it fails the whole string.
    const std::size_t saved = position_;
    position_ += 2;
    unsigned low = 0;
    if (!ReadHex4(low)) return false;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      AppendUtf8(0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00), out);
      return true;
    }
    // Not a low surrogate: that escape is read again on its own by the next round, and the high
    // one alone becomes U+FFFD.
    position_ = saved;
  }
  out.Append(kReplacement);
  return true;
}

bool JsonCursor::ReadString(TextSink out) {
  if (!Expect('"', "a string")) return false;
  for (;;) {
    // A run of plain ASCII goes over in one piece.
    const std::size_t run_start = position_;
    // Stops at a quote, a backslash, a control byte or any byte of 0x80 and above, each of which
    // is handled below.
    while (position_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[position_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++position_;
    }
    out.Append(text_.substr(run_start, position_ - run_start));
    if (AtEnd()) return Fail("unexpected end of input in string");
    const unsigned char c = static_cast<unsigned char>(text_[position_]);
    if (c == '"') {
      ++position_;
      return true;
    }
    if (c == '\\') {
      ++position_;
      if (!ReadEscape(out)) return false;
    } else if (c < 0x20) {
      // Raw bytes below 0x20 must be escaped in JSON, so they fail rather than being replaced.
      return Fail("invalid control character in string");
    } else if (const std::size_t length = Utf8SequenceLength(text_.substr(position_)); length > 0) {
      out.Append(text_.substr(position_, length));
      position_ += length;
    } else {
      // A byte that starts no well-formed sequence is replaced alone, and reading resumes at the
      // next byte: C3 followed by 41 gives U+FFFD and then A.
      out.Append(kReplacement);
      ++position_;
    }
  }
}

bool JsonCursor::SkipScalar() {
  switch (PeekKind()) {
    case JsonKind::kNull:
      return ReadLiteral("null");
    case JsonKind::kBoolean:
      // kBoolean implies a character is there, so indexing at position_ stays in range.
      return text_[position_] == 't' ? ReadLiteral("true") : ReadLiteral("false");
    case JsonKind::kNumber:
      return ReadNumber();
    case JsonKind::kText:
      return SkipString();
    default:
      return Fail(AtEnd() ? "unexpected end of input, expecting a value"
                          : "invalid character, expecting a value");
  }
}

// Reads the name as a string and drops it, then the colon, which may follow white space.
bool JsonCursor::SkipMemberName() { return SkipString() && Expect(':', "':' after a member name"); }

bool JsonCursor::SkipValue() {
  // The containers entered so far, innermost last: true for an object, false for an array.
  std::vector<bool> open;
  // Only called while open holds at least one container.
  const auto closing = [&] { return open.back() ? '}' : ']'; };
  for (;;) {
    // A value is due here.
    SkipWhiteSpace();
    const JsonKind kind = PeekKind();
    if (kind == JsonKind::kObject || kind == JsonKind::kArray) {
      ++position_;
      const bool object = kind == JsonKind::kObject;
      // An empty container is consumed whole and counts as a finished value. A non-empty one is
      // pushed, and for an object its first member name and colon are read, so the loop again
      // stands before a value.
      if (!Consume(object ? '}' : ']')) {
        open.push_back(object);
        if (object && !SkipMemberName()) return false;
        continue;
      }
    } else if (!SkipScalar()) {
      return false;
    }
    // A value has ended: close containers or move on to the next element or member.
    for (;;) {
      // An empty stack means the top-level value is complete; whatever follows is left to the
      // caller.
      if (open.empty()) return true;
      if (Consume(closing())) {
        open.pop_back();
        continue;
      }
      // A value must follow a comma, so a trailing comma as in [1,] fails in SkipScalar on the
      // ']'. For [1,{}] the stack holds one entry, the comma moves on, {} closes at once, and ']'
      // pops the stack.
      if (!Expect(',', open.back() ? "',' or '}'" : "',' or ']'")) return false;
      if (open.back() && !SkipMemberName()) return false;
      break;
    }
  }
}

}  // namespace address
