#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace address {

// Kinds of JSON value, told apart by their first character.
enum class JsonKind { kInvalid, kNull, kBoolean, kNumber, kText, kObject, kArray };

// "null", "a number", "an object"...: the kind's name in an error description.
const char* DescribeJsonKind(JsonKind kind);

// Where the decoded text of a string goes: nowhere, or into a text that holds at most `keep`
// bytes and one more when the string is longer, so that a long string can be told from a short
// one without being held.
class TextSink {
 public:
  TextSink() = default;  // drops everything
  explicit TextSink(std::string& out, std::size_t keep = std::string::npos)
      : out_(&out), limit_(keep == std::string::npos ? keep : keep + 1) {}

  void Append(std::string_view piece) {
    if (out_ == nullptr || out_->size() >= limit_) return;
    out_->append(piece.substr(0, limit_ - out_->size()));
  }

 private:
  std::string* out_ = nullptr;
  std::size_t limit_ = 0;
};

// Reads the tokens of a JSON text (RFC 8259) from left to right without recursion, so that any
// input, however deeply nested, is safe. Each reader answers false on a syntax error and leaves
// a description in error(). What is skipped is checked but never copied: skipping needs one bit
// for each level of nesting and nothing else.
class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  void SkipWhiteSpace();
  bool AtEnd() const { return position_ == text_.size(); }
  // The kind of the value starting here; kInvalid when no value can start here.
  JsonKind PeekKind() const;
  // Consumes c (after white space) or fails, naming what was expected.
  bool Expect(char c, const char* expected);
  // Consumes c after white space when it is next.
  bool Consume(char c);

  // Reads a string with its escapes resolved. Invalid UTF-8 and unpaired surrogate escapes each
  // become U+FFFD, so that a stray byte in a member that is skipped anyway fails nothing.
  bool ReadString(std::string& out) { return ReadString(TextSink(Cleared(out))); }
  // As ReadString, keeping no more than the start of the text (see TextSink).
  bool ReadStringStart(std::string& out, std::size_t keep) {
    return ReadString(TextSink(Cleared(out), keep));
  }
  bool SkipString() { return ReadString(TextSink()); }
  bool ReadNull();
  // Reads any value, checking its syntax and dropping it.
  bool SkipValue();

  bool Fail(const std::string& what);
  const std::string& error() const { return error_; }

 private:
  static std::string& Cleared(std::string& text) {
    text.clear();
    return text;
  }
  bool ReadString(TextSink out);
  bool ReadLiteral(std::string_view word);
  bool ReadNumber();
  bool ReadEscape(TextSink& out);
  bool ReadHex4(unsigned& code);
  bool SkipScalar();
  bool SkipMemberName();

  std::string_view text_;
  std::size_t position_ = 0;
  std::string error_;
};

}  // namespace address
