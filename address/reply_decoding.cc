#include "address/reply_decoding.h"

#include <cstddef>

#include "address/json_cursor.h"

namespace address {
namespace {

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

// The field that a member fills: "lat" and "lon" in any letter case. An exact match and a match
// without regard to case lead to the same field, so the order of members alone decides.
std::string* FieldFor(std::string_view member, NominationResponse& place) {
  if (EqualsIgnoringAsciiCase(member, "lat")) return &place.Latitude;
  if (EqualsIgnoringAsciiCase(member, "lon")) return &place.Longitude;
  return nullptr;
}

class ReplyDecoder {
 public:
  explicit ReplyDecoder(std::string_view body) : cursor_(body) {}

  bool Decode() {
    cursor_.SkipWhiteSpace();
    const JsonKind kind = cursor_.PeekKind();
    if (kind == JsonKind::kNull) {
      if (!cursor_.ReadNull()) return false;
    } else if (kind == JsonKind::kArray) {
      if (!DecodeList()) return false;
    } else if (kind == JsonKind::kInvalid) {
      return cursor_.SkipValue();  // reports the syntax error
    } else {
      return TypeError(kind, "a list of places");
    }
    cursor_.SkipWhiteSpace();
    return cursor_.AtEnd() || cursor_.Fail("invalid character after the top-level value");
  }

  std::vector<NominationResponse>& results() { return results_; }
  const std::string& error() const { return cursor_.error(); }

 private:
  bool DecodeList() {
    cursor_.Consume('[');
    if (cursor_.Consume(']')) return true;
    do {
      cursor_.SkipWhiteSpace();
      const JsonKind kind = cursor_.PeekKind();
      if (kind == JsonKind::kNull) {
        if (!cursor_.ReadNull()) return false;
        results_.emplace_back();
      } else if (kind == JsonKind::kObject) {
        if (!DecodePlace()) return false;
      } else if (kind == JsonKind::kInvalid) {
        return cursor_.SkipValue();
      } else {
        return TypeError(kind, "place " + std::to_string(results_.size() + 1));
      }
    } while (cursor_.Consume(','));
    return cursor_.Expect(']', "',' or ']'");
  }

  bool DecodePlace() {
    cursor_.Consume('{');
    NominationResponse& place = results_.emplace_back();
    if (cursor_.Consume('}')) return true;
    do {
      if (!cursor_.ReadString(member_) || !cursor_.Expect(':', "':' after a member name")) {
        return false;
      }
      std::string* field = FieldFor(member_, place);
      if (field == nullptr) {
        if (!cursor_.SkipValue()) return false;
        continue;
      }
      cursor_.SkipWhiteSpace();
      const JsonKind kind = cursor_.PeekKind();
      if (kind == JsonKind::kText) {
        if (!cursor_.ReadString(*field)) return false;
      } else if (kind == JsonKind::kNull) {
        // Null leaves the field as it is.
        if (!cursor_.ReadNull()) return false;
      } else if (kind == JsonKind::kInvalid) {
        return cursor_.SkipValue();
      } else {
        return TypeError(kind, "the text of member \"" + member_ + "\" of place " +
                                   std::to_string(results_.size()));
      }
    } while (cursor_.Consume(','));
    return cursor_.Expect('}', "',' or '}'");
  }

  bool TypeError(JsonKind kind, const std::string& target) {
    return cursor_.Fail(std::string("cannot decode ") + DescribeJsonKind(kind) + " as " + target);
  }

  JsonCursor cursor_;
  std::vector<NominationResponse> results_;
  std::string member_;
};

}  // namespace

DecodedReply DecodeReply(std::string_view body) {
  DecodedReply reply;
  ReplyDecoder decoder(body);
  if (decoder.Decode()) {
    reply.results = std::move(decoder.results());
  } else {
    reply.error = decoder.error();
  }
  return reply;
}

}  // namespace address
