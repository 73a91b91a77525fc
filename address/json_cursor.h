#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace address {

// Kinds of JSON value, told apart by their first character.
enum class JsonKind { kInvalid, kNull, kBoolean, kNumber, kText, kObject, kArray };

// "null", "a number", "an object"...: the kind's name in an error description.
const char* DescribeJsonKind(JsonKind kind);

// Reads the tokens of a JSON text (RFC 8259) from left to right without recursion, so that any
// input, however deeply nested, is safe. Each reader answers false on a syntax error and leaves
// a description in error().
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
  bool ReadString(std::string& out);
  bool ReadNull();
  // Reads any value, checking its syntax and dropping it.
  bool SkipValue();

  bool Fail(const std::string& what);
  const std::string& error() const { return error_; }

 private:
  bool ReadLiteral(std::string_view word);
  bool ReadNumber();
  bool ReadEscape(std::string& out);
  bool ReadHex4(unsigned& code);
  bool ReadScalar();
  bool ReadMemberName();

  std::string_view text_;
  std::size_t position_ = 0;
  std::string error_;
  std::string scratch_;
};

}  // namespace address
