/*
 * Tests DecodeDocument, which turns a BSON document into an ordered Document of key and Value
 * pairs under a TypeMap. With arrays_as_plain_list set, arrays at every depth become List values.
 * Without it, arrays stay documents keyed "0", "1" and so on. Every other BSON kind maps to its
 * own Value type, and a null document decodes to an empty Document.
 */
#include <gtest/gtest.h>

#include <bson/bson.h>

#include "vaduve/mongodb/decode.h"

namespace vaduve::mongodb {
namespace {

// Owns a heap bson_t (a template argument of bson_t would drop its alignment attribute).
class BsonPtr {
 public:
  explicit BsonPtr(bson_t* document) : document_(document) {}
  ~BsonPtr() { bson_destroy(document_); }
  // Copying is deleted, so each document is destroyed by exactly one owner.
  BsonPtr(const BsonPtr&) = delete;
  BsonPtr& operator=(const BsonPtr&) = delete;
  bson_t* get() const { return document_; }
  const bson_t& operator*() const { return *document_; }

 private:
  bson_t* document_;
};

// The type map used by most tests here, with only arrays_as_plain_list set.
constexpr TypeMap kPlainLists{.arrays_as_plain_list = true};

TEST(DecodeTest, ArraysBecomePlainListsAtEveryDepth) {
  // {"tags": [1, "x", [true, null], {"k": 2.5}], "doc": {"rows": [{"n": 7}], "empty": []}}
  BsonPtr document(BCON_NEW("tags", "[", BCON_INT32(1), BCON_UTF8("x"), "[", BCON_BOOL(true),
                            BCON_NULL, "]", "{", "k", BCON_DOUBLE(2.5), "}", "]",  //
                            "doc", "{", "rows", "[", "{", "n", BCON_INT64(7), "}", "]", "empty",
                            "[", "]", "}"));
  ASSERT_NE(document.get(), nullptr);

  // Nested arrays, including the empty one under "doc", must become List, while nested documents
  // stay Document.
  Value expected = Document{
      {"tags",
       List{int32_t{1}, std::string("x"), List{true, std::monostate{}}, Document{{"k", 2.5}}}},
      {"doc", Document{{"rows", List{Document{{"n", int64_t{7}}}}}, {"empty", List{}}}},
  };
  EXPECT_EQ(Value(DecodeDocument(document.get(), kPlainLists)), expected);

  // The outer value is a document, not a list, and the nested array is a List.
  Document decoded = DecodeDocument(document.get(), kPlainLists);
  // The pairs keep the stored order: decoded[0] is "tags" and decoded[1] is "doc".
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<List>(decoded[0].second));
  EXPECT_TRUE(std::holds_alternative<Document>(decoded[1].second));
}

// [1, [2]] becomes a document keyed "0" and "1", with the inner array a document keyed "0". The
// empty array under "d" becomes an empty document.
TEST(DecodeTest, WithoutTheRuleArraysKeepTheirStoredForm) {
  // {"a": [1, [2]], "d": {"e": []}}
  BsonPtr document(BCON_NEW("a", "[", BCON_INT32(1), "[", BCON_INT32(2), "]", "]",  //
                            "d", "{", "e", "[", "]", "}"));
  Document expected = {
      {"a", Document{{"0", int32_t{1}}, {"1", Document{{"0", int32_t{2}}}}}},
      {"d", Document{{"e", Document{}}}},
  };
  EXPECT_EQ(DecodeDocument(document.get(), TypeMap{}), expected);
}

// One document holds each remaining BSON kind, and each value must decode to its matching Value
// alternative.
TEST(DecodeTest, EveryOtherKindKeepsItsValue) {
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, "0123456789abcdef01234567");
  const uint8_t bytes[] = {0xde, 0xad, 0xbe, 0xef};
  bson_decimal128_t decimal;
  bson_decimal128_from_string("1.5", &decimal);
  BsonPtr scope(BCON_NEW("s", BCON_INT32(3)));

  BsonPtr document(bson_new());
  BSON_APPEND_OID(document.get(), "oid", &oid);
  BSON_APPEND_DATE_TIME(document.get(), "when", 1700000000123);
  BSON_APPEND_BINARY(document.get(), "bin", BSON_SUBTYPE_UUID, bytes, sizeof bytes);
  BSON_APPEND_REGEX(document.get(), "re", "^a.*", "i");
  BSON_APPEND_TIMESTAMP(document.get(), "ts", 1700000000, 4);
  BSON_APPEND_DECIMAL128(document.get(), "dec", &decimal);
  BSON_APPEND_CODE(document.get(), "code", "f()");
  // The scope document is decoded too and must come back as a Document holding s = 3.
  BSON_APPEND_CODE_WITH_SCOPE(document.get(), "scoped", "g()", scope.get());
  BSON_APPEND_SYMBOL(document.get(), "sym", "name");
  BSON_APPEND_DBPOINTER(document.get(), "ptr", "coll", &oid);
  BSON_APPEND_UNDEFINED(document.get(), "undef");
  BSON_APPEND_MINKEY(document.get(), "min");
  BSON_APPEND_MAXKEY(document.get(), "max");
  // The explicit length 3 stores the embedded NUL, so the decoded string must keep all three bytes
  // and not stop at the NUL.
  bson_append_utf8(document.get(), "nul", -1, "a\0b", 3);

  // The expected id for both "oid" and the DbPointer under "ptr", given as the twelve bytes of the
  // oid.
  ObjectId id{{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67}};
  Document expected = {
      {"oid", id},
      {"when", DateTime{1700000000123}},
      {"bin", Binary{BSON_SUBTYPE_UUID, {0xde, 0xad, 0xbe, 0xef}}},
      {"re", Regex{"^a.*", "i"}},
      {"ts", Timestamp{1700000000, 4}},
      {"dec", Decimal128{decimal.high, decimal.low}},
      {"code", JavaScript{"f()"}},
      {"scoped", JavaScriptWithScope{"g()", Document{{"s", int32_t{3}}}}},
      {"sym", Symbol{"name"}},
      {"ptr", DbPointer{"coll", id}},
      {"undef", Undefined{}},
      {"min", MinKey{}},
      {"max", MaxKey{}},
      {"nul", std::string("a\0b", 3)},
  };
  EXPECT_EQ(DecodeDocument(document.get(), kPlainLists), expected);
}

// A null pointer is accepted and gives an empty Document rather than failing.
TEST(DecodeTest, NullDocumentDecodesEmpty) {
  EXPECT_TRUE(DecodeDocument(nullptr, kPlainLists).empty());
}

}  // namespace
}  // namespace vaduve::mongodb
