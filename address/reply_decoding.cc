#include "address/reply_decoding.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstddef>

namespace address {
namespace {

// Iterative parsing keeps deeply nested input off the call stack. Numbers stay raw text so that a
// skipped member holding a huge number is no error; RFC 8259 requires UTF-8, so it is checked.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A "\uDC00"-style escape without its partner decodes to the UTF-8 form of a surrogate, which is
// not valid UTF-8. The parser already refuses a lone high surrogate; refuse the low one alike.
bool HoldsSurrogate(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED &&
        static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      return true;
    }
  }
  return false;
}

enum class Kind { kNull, kBoolean, kNumber, kText, kObject, kArray };

const char* Describe(Kind kind) {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBoolean:
      return "a boolean";
    case Kind::kNumber:
      return "a number";
    case Kind::kText:
      return "a text";
    case Kind::kObject:
      return "an object";
    case Kind::kArray:
      return "an array";
  }
  return "a value";
}

// Receives the parser's events and builds the list of places. The parser guarantees a
// well-formed sequence of events, so the handler only tracks where it is.
class PlacesHandler {
 public:
  std::vector<NominationResponse>& results() { return results_; }
  const std::string& error() const { return error_; }

  bool Null() { return Value(Kind::kNull); }
  bool Bool(bool) { return Value(Kind::kBoolean); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return Value(Kind::kNumber); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Value(Kind::kText, std::string_view(text, length));
  }
  bool StartObject() { return Value(Kind::kObject); }
  bool StartArray() { return Value(Kind::kArray); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skip_depth_ > 0) return true;
    member_.assign(text, length);
    if (EqualsIgnoringAsciiCase(member_, "lat")) {
      field_ = Field::kLatitude;
    } else if (EqualsIgnoringAsciiCase(member_, "lon")) {
      field_ = Field::kLongitude;
    } else {
      field_ = Field::kNone;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(Where::kList); }
  bool EndArray(rapidjson::SizeType) { return Close(Where::kTop); }

  // Not called under kParseNumbersAsStringsFlag; the reader's interface requires them.
  bool Int(int) { return Value(Kind::kNumber); }
  bool Uint(unsigned) { return Value(Kind::kNumber); }
  bool Int64(int64_t) { return Value(Kind::kNumber); }
  bool Uint64(uint64_t) { return Value(Kind::kNumber); }
  bool Double(double) { return Value(Kind::kNumber); }

 private:
  enum class Where { kTop, kList, kPlace };
  enum class Field { kNone, kLatitude, kLongitude };

  // Any value: a scalar, or the start of an object or array.
  bool Value(Kind kind, std::string_view text = {}) {
    if (skip_depth_ > 0) {
      if (kind == Kind::kObject || kind == Kind::kArray) ++skip_depth_;
      return true;
    }
    switch (where_) {
      case Where::kTop:
        if (kind == Kind::kNull) return true;
        if (kind == Kind::kArray) {
          where_ = Where::kList;
          return true;
        }
        return Fail(std::string("cannot decode ") + Describe(kind) + " as a list of places");
      case Where::kList:
        if (kind != Kind::kNull && kind != Kind::kObject) {
          return Fail(std::string("cannot decode ") + Describe(kind) + " as place " +
                      std::to_string(results_.size() + 1));
        }
        results_.emplace_back();
        if (kind == Kind::kObject) {
          where_ = Where::kPlace;
          field_ = Field::kNone;
        }
        return true;
      case Where::kPlace:
        return MemberValue(kind, text);
    }
    return true;
  }

  bool MemberValue(Kind kind, std::string_view text) {
    if (field_ == Field::kNone) {
      if (kind == Kind::kObject || kind == Kind::kArray) skip_depth_ = 1;
      return true;
    }
    // Null leaves the field as it is.
    if (kind == Kind::kNull) return true;
    if (kind != Kind::kText) {
      return Fail(std::string("cannot decode ") + Describe(kind) + " as the text of member \"" +
                  member_ + "\" of place " + std::to_string(results_.size()));
    }
    if (HoldsSurrogate(text)) {
      return Fail("invalid surrogate escape in member \"" + member_ + "\" of place " +
                  std::to_string(results_.size()));
    }
    NominationResponse& place = results_.back();
    (field_ == Field::kLatitude ? place.Latitude : place.Longitude).assign(text);
    return true;
  }

  bool Close(Where outer) {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    where_ = outer;
    return true;
  }

  bool Fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  std::vector<NominationResponse> results_;
  std::string error_;
  Where where_ = Where::kTop;
  int skip_depth_ = 0;          // nesting inside the value of a member that is skipped
  std::string member_;          // name of the current member of a place
  Field field_ = Field::kNone;  // field that the current member fills
};

}  // namespace

DecodedReply DecodeReply(std::string_view body) {
  DecodedReply reply;
  // The parser reads a NUL byte as the end of input; JSON allows none anywhere.
  if (const std::size_t nul = body.find('\0'); nul != std::string_view::npos) {
    reply.error = "invalid NUL byte (at byte " + std::to_string(nul) + ")";
    return reply;
  }
  static constexpr char kEmpty[] = "";
  rapidjson::MemoryStream stream(body.empty() ? kEmpty : body.data(), body.size());
  rapidjson::Reader reader;
  PlacesHandler handler;
  const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, handler);
  if (!handler.error().empty()) {
    reply.error = handler.error();
  } else if (result.IsError()) {
    reply.error = std::string(rapidjson::GetParseError_En(result.Code())) + " (at byte " +
                  std::to_string(result.Offset()) + ")";
  } else {
    reply.results = std::move(handler.results());
  }
  return reply;
}

}  // namespace address
