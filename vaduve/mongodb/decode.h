// The decoding rule for values read without a fixed type: documents become a Document and
// arrays (BSON type 0x04) a plain List, at every depth; every other kind maps to its own
// alternative of Value.
#pragma once

#include <bson/bson.h>

#include "vaduve/mongodb/value.h"

namespace vaduve::mongodb {

// How the client decodes values of no fixed type; carried in the client options so the rule in
// force is visible where the client is configured.
struct TypeMap {
  // BSON arrays decode as a plain List rather than a distinct array type.
  bool arrays_as_plain_list = true;
  bool operator==(const TypeMap&) const = default;
};

// Decodes a whole document. Decoding stops at the first malformed element; elements before it
// are kept.
Document DecodeDocument(const bson_t* document);

// The same document as a Value holding a Document.
Value Decode(const bson_t& document);

}  // namespace vaduve::mongodb
