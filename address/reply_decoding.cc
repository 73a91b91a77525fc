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

using Field = std::string NominationResponse::*;

// The field that a member fills: "lat" and "lon" in any letter case. An exact match and a match
// without regard to case lead to the same field, so the order of members alone decides.
Field FieldFor(std::string_view member) {
  if (EqualsIgnoringAsciiCase(member, "lat")) return &NominationResponse::Latitude;
  if (EqualsIgnoringAsciiCase(member, "lon")) return &NominationResponse::Longitude;
  return nullptr;
}

// Both names that fill a field have three bytes; a longer name is known not to match once four
// bytes of it are in.
constexpr std::size_t kLongestFieldName = 3;

class ReplyDecoder {
 public:
  ReplyDecoder(std::string_view body, std::size_t places_kept)
      : cursor_(body), places_kept_(places_kept) {}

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
      ++places_seen_;
      NominationResponse* place = nullptr;
      if (kind == JsonKind::kNull || kind == JsonKind::kObject) {
        if (results_.size() < places_kept_) place = &results_.emplace_back();
      }
      if (kind == JsonKind::kNull) {
        if (!cursor_.ReadNull()) return false;
      } else if (kind == JsonKind::kObject) {
        if (!DecodePlace(place)) return false;
      } else if (kind == JsonKind::kInvalid) {
        return cursor_.SkipValue();
      } else {
        return TypeError(kind, "place " + std::to_string(places_seen_));
      }
    } while (cursor_.Consume(','));
    return cursor_.Expect(']', "',' or ']'");
  }

  // Fills place, or only checks the place when there is none to fill.
  bool DecodePlace(NominationResponse* place) {
    cursor_.Consume('{');
    if (cursor_.Consume('}')) return true;
    do {
      if (!cursor_.ReadStringStart(member_, kLongestFieldName) ||
          !cursor_.Expect(':', "':' after a member name")) {
        return false;
      }
      const Field field = FieldFor(member_);
      if (field == nullptr) {
        if (!cursor_.SkipValue()) return false;
        continue;
      }
      cursor_.SkipWhiteSpace();
      const JsonKind kind = cursor_.PeekKind();
      if (kind == JsonKind::kText) {
        if (!(place != nullptr ? cursor_.ReadString(place->*field) : cursor_.SkipString())) {
          return false;
        }
      } else if (kind == JsonKind::kNull) {
        // Null leaves the field as it is.
        if (!cursor_.ReadNull()) return false;
      } else if (kind == JsonKind::kInvalid) {
        return cursor_.SkipValue();
      } else {
        return TypeError(kind, "the text of member \"" + member_ + "\" of place " +
                                   std::to_string(places_seen_));
      }
    } while (cursor_.Consume(','));
    return cursor_.Expect('}', "',' or '}'");
  }

  bool TypeError(JsonKind kind, const std::string& target) {
    return cursor_.Fail(std::string("cannot decode ") + DescribeJsonKind(kind) + " as " + target);
  }

  JsonCursor cursor_;
  const std::size_t places_kept_;
  std::size_t places_seen_ = 0;
  std::vector<NominationResponse> results_;
  std::string member_;  // at most kLongestFieldName + 1 bytes of the member's name
};

}  // namespace

DecodedReply DecodeReply(std::string_view body, std::size_t places_kept) {
  DecodedReply reply;
  ReplyDecoder decoder(body, places_kept);
  if (decoder.Decode()) {
    reply.results = std::move(decoder.results());
  } else {
    reply.error = decoder.error();
  }
  return reply;
}

}  // namespace address
