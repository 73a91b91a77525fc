// Decoding of values read without a fixed type: documents become a Document and every other kind
// maps to its own alternative of Value, at every depth. Arrays (BSON type 0x04) follow the type
// map in force.
#pragma once

#include <bson/bson.h>

#include "vaduve/mongodb/value.h"

namespace vaduve::mongodb {

// How the client decodes values of no fixed type; carried in the client options, and read back
// from there when a record decodes what its client read.
struct TypeMap {
  // Arrays decode as a plain List of their values. Otherwise they keep their stored form: a
  // Document whose keys are the positions "0", "1", ...
  bool arrays_as_plain_list = false;
  bool operator==(const TypeMap&) const = default;
};

// Decodes a whole document. Decoding stops at the first malformed element; elements before it
// are kept.
Document DecodeDocument(const bson_t* document, const TypeMap& type_map);

}  // namespace vaduve::mongodb
