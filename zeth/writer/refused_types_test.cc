/*
 * Checks the exact refusal text for each refused type: a table pairs a type and its place with the
 * text expected after the fixed prefix, always for a column named "c". Cases cover every advised
 * conversion, both decimal branches, and types that get no advice. The last check covers the
 * overload without a column.
 */
#include "zeth/writer/refused_types.h"

#include <string>

#include <arrow/api.h>
#include <gtest/gtest.h>

namespace zeth::writer {
namespace {

// Each refused type as Arrow writes it, and the conversion advised for it.
TEST(RefusedTypes, NameTheTypeTheColumnAndTheConversion) {
  // `text` holds only what follows the prefix, which the loop adds back.
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    TypePlace place;
    std::string text;  // after "unsupported Arrow data type for VornWriter: "
  };
  // An element field named "item" makes the list types print as list<item: int64> in the expected
  // texts.
  const auto list_of_int64 = arrow::field("item", arrow::int64());
  // Worked examples: fixed_size_list keeps its field name v in the advised list, an ordered
  // dictionary prints ordered=1, and decimal256(40, 2) is advised to decimal128 at the top level
  // but to float64 or string when nested.
  const Case cases[] = {
      {arrow::float16(), TypePlace::TopLevel, "halffloat in column 'c'; cast it to float32 before writing"},
      {arrow::null(), TypePlace::TopLevel, "null in column 'c'; drop the column before writing"},
      {arrow::time32(arrow::TimeUnit::SECOND), TypePlace::TopLevel,
       "time32[s] in column 'c'; cast it to int32 before writing"},
      {arrow::time64(arrow::TimeUnit::NANO), TypePlace::TopLevel,
       "time64[ns] in column 'c'; cast it to int64 before writing"},
      {arrow::duration(arrow::TimeUnit::MICRO), TypePlace::TopLevel,
       "duration[us] in column 'c'; cast it to int64 before writing"},
      {arrow::utf8_view(), TypePlace::TopLevel, "string_view in column 'c'; cast it to string before writing"},
      {arrow::binary_view(), TypePlace::TopLevel, "binary_view in column 'c'; cast it to binary before writing"},
      {arrow::fixed_size_binary(4), TypePlace::Nested,
       "fixed_size_binary[4] in column 'c'; cast it to binary before writing"},
      {arrow::large_list(list_of_int64), TypePlace::TopLevel,
       "large_list<item: int64> in column 'c'; cast it to list<item: int64> before writing"},
      {arrow::fixed_size_list(arrow::field("v", arrow::utf8()), 2), TypePlace::Nested,
       "fixed_size_list<v: string>[2] in column 'c'; cast it to list<v: string> before writing"},
      {arrow::dictionary(arrow::int32(), arrow::utf8()), TypePlace::TopLevel,
       "dictionary<values=string, indices=int32, ordered=0> in column 'c'; decode it before writing (cast it to "
       "string)"},
      {arrow::dictionary(arrow::int8(), arrow::float64(), true), TypePlace::Nested,
       "dictionary<values=double, indices=int8, ordered=1> in column 'c'; decode it before writing (cast it to "
       "double)"},
      {arrow::decimal64(12, 2), TypePlace::TopLevel,
       "decimal64(12, 2) in column 'c'; cast it to decimal128 before writing"},
      {arrow::decimal256(40, 2), TypePlace::TopLevel,
       "decimal256(40, 2) in column 'c'; cast it to decimal128 before writing, where the values fit"},
      // Below the top level no decimal is stored, whatever its width.
      {arrow::decimal128(10, 2), TypePlace::Nested,
       "decimal128(10, 2) in column 'c'; cast it to float64, or to string to keep every digit, before writing (a "
       "top-level decimal128 column is stored)"},
      {arrow::decimal256(40, 2), TypePlace::Nested,
       "decimal256(40, 2) in column 'c'; cast it to float64, or to string to keep every digit, before writing (a "
       "top-level decimal128 column is stored)"},
      // No stored type holds these, or no cast reaches one: no advice.
      {arrow::month_day_nano_interval(), TypePlace::TopLevel, "month_day_nano_interval in column 'c'"},
      {arrow::sparse_union({arrow::field("a", arrow::int8())}, {0}), TypePlace::TopLevel,
       "sparse_union<a: int8=0> in column 'c'"},
      {arrow::list_view(list_of_int64), TypePlace::TopLevel, "list_view<item: int64> in column 'c'"},
  };
  // Every case is checked against the full message, prefix included.
  for (const Case& c : cases) {
    // Names the failing case by its Arrow type text.
    SCOPED_TRACE(c.type->ToString());
    EXPECT_EQ(unsupported_type_error(*c.type, "c", c.place),
              CoreError::unsupported_type("unsupported Arrow data type for VornWriter: " + c.text));
  }
  // Float16 has advice in the column-aware overload, yet this overload reports the type alone: no
  // column, no advice.
  EXPECT_EQ(unsupported_type_error(*arrow::float16()),
            CoreError::unsupported_type("unsupported Arrow data type for VornWriter: halffloat"));
}

}  // namespace
}  // namespace zeth::writer
