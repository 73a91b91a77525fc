/*
 * Turns a BSON document into the program's Document and Value tree. DecodeDocument opens an
 * iterator, DecodeElements pairs each key with DecodeElement's result, and DecodeElement switches
 * on the BSON type, recursing through DecodeChildren for nested documents and arrays and through
 * DecodeDocument for a code-with-scope scope. The type map is passed down unchanged, so arrays are
 * decoded alike at every depth. Malformed input gives empty or shortened results, never an error.
 */
#include "vaduve/mongodb/decode.h"

#include <cstring>

namespace vaduve::mongodb {
namespace {

// Declared ahead because DecodeChildren calls it and it calls DecodeElement, which calls
// DecodeChildren again: the three recurse into one another.
Document DecodeElements(bson_iter_t* iter, const TypeMap& type_map);

ObjectId ToObjectId(const bson_oid_t* oid) {
  ObjectId id;
  std::memcpy(id.bytes.data(), oid->bytes, id.bytes.size());
  return id;
}

// Built from pointer and length rather than up to the first NUL, so strings with embedded zero
// bytes keep them.
std::string Utf8(const char* text, uint32_t length) { return std::string(text, length); }

// Children of a document or array element; empty when the nested data is malformed.
Document DecodeChildren(const bson_iter_t* iter, const TypeMap& type_map) {
  bson_iter_t child;
  if (!bson_iter_recurse(iter, &child)) return {};
  return DecodeElements(&child, type_map);
}

List ToList(Document elements) {
  List list;
  list.reserve(elements.size());
  // Keys are dropped and stored order is kept: an array stored as "0":a, "1":b becomes the list a,
  // b.
  for (auto& [key, value] : elements) list.push_back(std::move(value));
  return list;
}

Value DecodeElement(const bson_iter_t* iter, const TypeMap& type_map) {
  // Shared by the string, dbpointer, code and symbol cases, each of which fills it before use.
  uint32_t length = 0;
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_DOUBLE:
      return bson_iter_double(iter);
    case BSON_TYPE_UTF8: {
      const char* text = bson_iter_utf8(iter, &length);
      return Utf8(text, length);
    }
    case BSON_TYPE_DOCUMENT:
      return DecodeChildren(iter, type_map);
    case BSON_TYPE_ARRAY: {
      Document elements = DecodeChildren(iter, type_map);
      // With arrays_as_plain_list false, ["x","y"] stays a Document with keys "0" and "1"; with it
      // true, the list x, y.
      if (type_map.arrays_as_plain_list) return ToList(std::move(elements));
      return elements;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      const uint8_t* data = nullptr;
      bson_iter_binary(iter, &subtype, &length, &data);
      return Binary{static_cast<uint8_t>(subtype), std::vector<uint8_t>(data, data + length)};
    }
    case BSON_TYPE_UNDEFINED:
      return Undefined{};
    case BSON_TYPE_OID:
      return ToObjectId(bson_iter_oid(iter));
    case BSON_TYPE_BOOL:
      return bson_iter_bool(iter);
    case BSON_TYPE_DATE_TIME:
      return DateTime{bson_iter_date_time(iter)};
    case BSON_TYPE_NULL:
      return std::monostate{};
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(iter, &options);
      return Regex{pattern, options};
    }
    case BSON_TYPE_DBPOINTER: {
      const char* collection = nullptr;
      const bson_oid_t* oid = nullptr;
      bson_iter_dbpointer(iter, &length, &collection, &oid);
      return DbPointer{Utf8(collection, length), ToObjectId(oid)};
    }
    case BSON_TYPE_CODE: {
      const char* code = bson_iter_code(iter, &length);
      return JavaScript{Utf8(code, length)};
    }
    case BSON_TYPE_SYMBOL: {
      const char* symbol = bson_iter_symbol(iter, &length);
      return Symbol{Utf8(symbol, length)};
    }
    case BSON_TYPE_CODEWSCOPE: {
      uint32_t scope_length = 0;
      const uint8_t* scope_data = nullptr;
      const char* code = bson_iter_codewscope(iter, &length, &scope_length, &scope_data);
      JavaScriptWithScope result{Utf8(code, length), {}};
      bson_t scope;
      // The scope bytes are viewed in place, not copied; when they do not form a valid document
      // the scope stays empty.
      if (bson_init_static(&scope, scope_data, scope_length)) {
        result.scope = DecodeDocument(&scope, type_map);
      }
      return result;
    }
    case BSON_TYPE_INT32:
      return bson_iter_int32(iter);
    case BSON_TYPE_TIMESTAMP: {
      uint32_t seconds = 0;
      uint32_t increment = 0;
      bson_iter_timestamp(iter, &seconds, &increment);
      return Timestamp{seconds, increment};
    }
    case BSON_TYPE_INT64:
      return bson_iter_int64(iter);
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t decimal;
      bson_iter_decimal128(iter, &decimal);
      return Decimal128{decimal.high, decimal.low};
    }
    case BSON_TYPE_MAXKEY:
      return MaxKey{};
    case BSON_TYPE_MINKEY:
      return MinKey{};
    case BSON_TYPE_EOD:
      break;
  }
  // End-of-document and any type not matched above decode as null.
  return std::monostate{};
}

Document DecodeElements(bson_iter_t* iter, const TypeMap& type_map) {
  Document elements;
  // bson_iter_next answers false both at the end and at a corrupt element, so elements read before
  // the corruption are kept.
  while (bson_iter_next(iter)) {
    elements.emplace_back(std::string(bson_iter_key(iter), bson_iter_key_len(iter)),
                          DecodeElement(iter, type_map));
  }
  return elements;
}

}  // namespace

Document DecodeDocument(const bson_t* document, const TypeMap& type_map) {
  bson_iter_t iter;
  // A null document or one whose header does not check out decodes as an empty Document.
  if (document == nullptr || !bson_iter_init(&iter, document)) return {};
  return DecodeElements(&iter, type_map);
}

}  // namespace vaduve::mongodb
