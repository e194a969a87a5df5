/*
 * Tests the schema JSON writers and readers by round trip and by exact error text, and also tests
 * the field lookups and the text form of defaults. Helpers parse a string and run one reader,
 * returning its JResult so each case can check either the value or error(). Most tests are tables
 * of cases run in a loop, with the case name streamed into failure messages.
 */
#include "zeth/table/schema.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "zeth/json/record.h"
#include "zeth/json/write.h"

namespace zeth {
namespace {

// Dereferences the writer's result unchecked, so it expects writing to succeed.
std::string pretty(const json::Value& v) { return *json::write_pretty(v); }

// A JSON syntax error comes back through the same JResult as a schema error.
json::JResult<SchemaField> field_from(std::string_view text) {
  ZETH_JSON_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  return schema_field_from_json(v);
}

json::JResult<TableSchema> schema_from(std::string_view text) {
  ZETH_JSON_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  return table_schema_from_json(v);
}

// The smallest valid field: only the four required members are set, so every optional key is
// absent.
SchemaField plain_field() { return {.field_id = 1, .name = "a", .dtype = DtypeTag::UInt64, .nullable = false}; }

TEST(TableSchema, MinimalRecordsWriteOnlyTheirRequiredKeys) {
  // An empty schema still writes its empty fields array, since fields is required while both
  // optional keys are left out.
  EXPECT_EQ(pretty(table_schema_to_json(TableSchema{})), "{\n  \"schema_id\": 0,\n  \"fields\": []\n}");
  EXPECT_EQ(pretty(schema_field_to_json(plain_field())),
            "{\n  \"field_id\": 1,\n  \"name\": \"a\",\n  \"dtype\": \"uint64\",\n  \"nullable\": false\n}");
}

TEST(TableSchema, DefaultsComeBackByTheReadOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    DefaultValue written;
    const char* json;                   // the value after "default": 
    std::optional<DefaultValue> read;   // what comes back
  };
  // Unsigned defaults up to INT64_MAX come back as Int, so 5 returns Int(5); only
  // 9223372036854775808 and above stay UInt. A Float keeps its type because its text keeps a
  // decimal point or exponent, as in 2.0 and 1e+300. NaN and infinities are written as null and
  // read back as no default at all.
  const Case cases[] = {
      {DefaultValue::Bool(false), "false", DefaultValue::Bool(false)},
      {DefaultValue::Int(-3), "-3", DefaultValue::Int(-3)},
      {DefaultValue::UInt(5), "5", DefaultValue::Int(5)},
      {DefaultValue::UInt(9223372036854775807u), "9223372036854775807", DefaultValue::Int(INT64_MAX)},
      {DefaultValue::UInt(9223372036854775808u), "9223372036854775808", DefaultValue::UInt(9223372036854775808u)},
      {DefaultValue::UInt(UINT64_MAX), "18446744073709551615", DefaultValue::UInt(UINT64_MAX)},
      {DefaultValue::Float(2.0), "2.0", DefaultValue::Float(2.0)},
      {DefaultValue::Float(-0.1), "-0.1", DefaultValue::Float(-0.1)},
      {DefaultValue::Float(1e300), "1e+300", DefaultValue::Float(1e300)},
      {DefaultValue::Float(nan), "null", std::nullopt},
      {DefaultValue::Float(-INFINITY), "null", std::nullopt},
      {DefaultValue::String("n/a"), "\"n/a\"", DefaultValue::String("n/a")},
  };
  for (const Case& c : cases) {
    SchemaField f = with_default(plain_field(), c.written);
    std::string text = pretty(schema_field_to_json(f));
    // The trailing newline pins the whole value: default is plain_field's last member, so "5"
    // cannot match inside a longer number.
    std::string expected_member = std::string("\"default\": ") + c.json + "\n";
    EXPECT_NE(text.find(expected_member), std::string::npos) << format_default(c.written) << "\n" << text;
    // The reader is fed the pretty-printed text, so the round trip also covers the writer's
    // layout.
    auto back = field_from(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->default_value, c.read) << format_default(c.written);
  }
}

TEST(TableSchema, LenientFieldForms) {
  struct Case {
    const char* name;
    const char* text;
    SchemaField expected;
  };
  SchemaField with_doc = plain_field();
  with_doc.doc = "d";
  SchemaField promoted = plain_field();
  promoted.promoted_from = PromotedFrom{3, DtypeTag::UInt32};
  // The reader ignores unknown keys and their nested content and accepts keys in any order. It
  // treats null optional values as absent. It takes a SchemaField or PromotedFrom as an array
  // whose optional tail may be cut short. The last case gives the dtype as the number 2 and
  // expects UInt32.
  const Case cases[] = {
      {"keys in another order with an unknown nested key",
       R"({"nullable":false,"x":{"y":[1]},"dtype":"uint64","name":"a","field_id":1})", plain_field()},
      {"null optional values",
       R"({"field_id":1,"name":"a","dtype":"uint64","nullable":false,"default":null,"doc":null,"promoted_from":null})",
       plain_field()},
      {"array form without the optional tail", R"([1,"a","uint64",false])", plain_field()},
      {"array form with a doc", R"([1,"a","uint64",false,null,"d"])", with_doc},
      {"promotion as an array", R"([1,"a","uint64",false,null,null,[3,"uint32"]])", promoted},
      {"promotion with an index dtype",
       R"({"field_id":1,"name":"a","dtype":"uint64","nullable":false,"promoted_from":{"dtype":2,"schema_id":3}})",
       promoted},
  };
  for (const Case& c : cases) {
    auto f = field_from(c.text);
    ASSERT_TRUE(f) << c.name << ": " << f.error();
    EXPECT_EQ(*f, c.expected) << c.name;
  }
}

TEST(TableSchema, MalformedRecords) {
  struct Case {
    const char* name;
    const char* text;
    bool whole_schema;
    std::string error;
  };
  // Each expectation is the whole message unless it ends in '*', which makes it a prefix; the bare
  // '*' of the 1e400 case accepts any message. A bad value is reported even when required keys are
  // missing, so {"field_id":4294967296} names the id. An empty object names the first required key
  // in spec order. Fewer than four array elements and more than seven fail with different
  // messages.
  const Case cases[] = {
      {"no nullable", R"({"field_id":1,"name":"a","dtype":"uint64"})", false, "missing field `nullable`"},
      {"nothing: field_id first", R"({})", false, "missing field `field_id`"},
      {"two names", R"({"field_id":1,"name":"a","name":"b","dtype":"uint64","nullable":true})", false,
       "duplicate field `name`"},
      {"nullable as a number", R"({"field_id":1,"name":"a","dtype":"uint64","nullable":1})", false,
       "invalid type: integer `1`, expected a boolean"},
      {"default as an array", R"({"field_id":1,"name":"a","dtype":"uint64","nullable":true,"default":[1]})", false,
       "data did not match any variant of untagged enum DefaultValue"},
      {"default as an object", R"({"field_id":1,"name":"a","dtype":"uint64","nullable":true,"default":{}})", false,
       "data did not match any variant of untagged enum DefaultValue"},
      {"default out of double range",
       R"({"field_id":1,"name":"a","dtype":"uint64","nullable":true,"default":1e400})", false, "*"},
      {"unknown dtype", R"({"field_id":1,"name":"a","dtype":"UInt64","nullable":true})", false,
       "unknown variant `UInt64`, expected one of `uint8`*"},
      {"field_id past u32", R"({"field_id":4294967296})", false, "invalid value: integer `4294967296`, expected u32"},
      {"negative field_id", R"({"field_id":-1})", false, "invalid value: integer `-1`, expected u32"},
      {"fractional field_id", R"({"field_id":1.5})", false, "invalid type: floating point `1.5`, expected u32"},
      {"short array", R"([1,"a","uint64"])", false, "invalid length 3, expected struct SchemaField with 7 elements"},
      {"long array", R"([1,"a","uint64",true,null,null,null,0])", false,
       "invalid length 8, expected 7 elements in sequence"},
      {"promotion without dtype",
       R"({"field_id":1,"name":"a","dtype":"uint64","nullable":true,"promoted_from":{"schema_id":0}})", false,
       "missing field `dtype`"},
      {"short promotion", R"([1,"a","uint64",true,null,null,[0]])", false,
       "invalid length 1, expected struct PromotedFrom with 2 elements"},
      {"field neither object nor array", R"(7)", false, "invalid type: integer `7`, expected struct SchemaField"},
      {"schema missing both", R"({})", true, "missing field `schema_id`"},
      {"schema missing fields", R"({"schema_id":0})", true, "missing field `fields`"},
      {"schema as an array", R"([0,null,[]])", true, "invalid type: sequence, expected struct TableSchema"},
      {"schema with two summaries", R"({"schema_id":0,"fields":[],"change_summary":"a","change_summary":"b"})", true,
       "duplicate field `change_summary`"},
  };
  for (const Case& c : cases) {
    std::string error = c.whole_schema ? schema_from(c.text).error() : field_from(c.text).error();
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
}

TEST(TableSchema, LookupsTakeTheFirstExactMatch) {
  TableSchema s;
  // Two fields share id 4 and two share the name "x", so each lookup must return the earlier one
  // by address.
  s.fields = {{.field_id = 4, .name = "Name"}, {.field_id = 5, .name = "x"}, {.field_id = 4, .name = "x"}};
  EXPECT_EQ(field_by_id(s, 4), &s.fields[0]);
  EXPECT_EQ(field_by_id(s, 6), nullptr);
  EXPECT_EQ(field_by_name(s, "x"), &s.fields[1]);
  // Only the case differs from "Name", so this pins the exact comparison.
  EXPECT_EQ(field_by_name(s, "name"), nullptr);
}

TEST(DefaultValue, TextForm) {
  // The text form is Variant(value): a Float keeps ".0" for whole numbers, and a String is quoted
  // with its inner quote escaped.
  const std::pair<DefaultValue, const char*> cases[] = {
      {DefaultValue::Bool(true), "Bool(true)"},     {DefaultValue::Int(-3), "Int(-3)"},
      {DefaultValue::UInt(7), "UInt(7)"},           {DefaultValue::Float(1.5), "Float(1.5)"},
      {DefaultValue::Float(2.0), "Float(2.0)"},     {DefaultValue::String("n/a"), "String(\"n/a\")"},
      {DefaultValue::String("a\"b"), "String(\"a\\\"b\")"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(format_default(d), text);
}

}  // namespace
}  // namespace zeth
