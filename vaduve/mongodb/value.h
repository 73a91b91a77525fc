// A stored value read without a fixed type: every BSON kind has its alternative, a document is an
// ordered list of (key, value) pairs and an array is a plain List of values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vaduve::mongodb {

// Declared ahead so that Document and List, vectors of a still-incomplete Value, can be
// alternatives of Value itself.
struct Value;
using Document = std::vector<std::pair<std::string, Value>>;
using List = std::vector<Value>;

// Empty markers: any two of the same kind compare equal.
struct Undefined {
  bool operator==(const Undefined&) const = default;
};
struct MinKey {
  bool operator==(const MinKey&) const = default;
};
struct MaxKey {
  bool operator==(const MaxKey&) const = default;
};
struct ObjectId {
  std::array<uint8_t, 12> bytes{};
  bool operator==(const ObjectId&) const = default;
};
// Signed, so instants before the epoch are negative.
struct DateTime {
  int64_t millis_since_epoch = 0;
  bool operator==(const DateTime&) const = default;
};
struct Binary {
  uint8_t subtype = 0;
  std::vector<uint8_t> data;
  bool operator==(const Binary&) const = default;
};
struct Timestamp {
  uint32_t seconds = 0;
  uint32_t increment = 0;
  bool operator==(const Timestamp&) const = default;
};
struct Regex {
  std::string pattern;
  std::string options;
  bool operator==(const Regex&) const = default;
};
// The two 64-bit halves are compared bit for bit, so different encodings of one number, such as
// 1.0 and 1.00, compare unequal.
struct Decimal128 {
  uint64_t high = 0;
  uint64_t low = 0;
  bool operator==(const Decimal128&) const = default;
};
struct JavaScript {
  std::string code;
  bool operator==(const JavaScript&) const = default;
};
struct Symbol {
  std::string name;
  bool operator==(const Symbol&) const = default;
};
struct DbPointer {
  std::string collection;
  ObjectId id;
  bool operator==(const DbPointer&) const = default;
};
struct JavaScriptWithScope {
  std::string code;
  Document scope;
  // Defined after Value, since comparing scope compares Values, which needs Value complete.
  bool operator==(const JavaScriptWithScope&) const;
};

// std::monostate stands for BSON null.
using ValueVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, Document, List,
                 ObjectId, DateTime, Binary, Timestamp, Regex, Decimal128, JavaScript, Symbol,
                 DbPointer, JavaScriptWithScope, Undefined, MinKey, MaxKey>;

// A struct deriving from the variant, rather than an alias, so that it can be declared ahead and
// used inside its own alternatives.
struct Value : ValueVariant {
  using ValueVariant::ValueVariant;
  // Holds std::monostate, that is BSON null.
  Value() = default;
  const ValueVariant& AsVariant() const { return *this; }
  // Variant equality compares the alternative first: an int32_t 1 and an int64_t 1 are unequal.
  bool operator==(const Value& other) const { return AsVariant() == other.AsVariant(); }
};

inline bool JavaScriptWithScope::operator==(const JavaScriptWithScope& other) const {
  return code == other.code && scope == other.scope;
}

}  // namespace vaduve::mongodb
