/*
 * Tests the column builders of a scan batch. stored_column() gets batches built from JSON arrays:
 * each permitted promotion must keep values at the source type's extremes, and missing names,
 * wrong decoded types, refused promotions and 64-bit string columns for 32-bit fields must fail
 * with their exact error text. A duplicate name must read the first column. The filled builders
 * are checked too: constants of fixed-width, boolean, text and decimal types, null columns of
 * scan_type(), and a text default too long for 32-bit offsets, refused before anything is
 * allocated. Cases run under SCOPED_TRACE, so a failure names its case.
 */
#include "zeth/table/scan_columns.h"

#include <bit>
#include <limits>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/reader/reader_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using reader::testing::json_array;
using zeth::testing::fails_with;
using D = DtypeTag;

// Wraps one column as a batch of one non-nullable field named `name`, with the column's length as
// the row count, the shape stored_column() reads a decoded file in.
std::shared_ptr<arrow::RecordBatch> batch_of(const std::string& name, std::shared_ptr<arrow::Array> column) {
  auto schema = arrow::schema({arrow::field(name, column->type(), false)});
  const int64_t rows = column->length();
  return arrow::RecordBatch::Make(std::move(schema), rows, {std::move(column)});
}

// Every permitted promotion keeps every value exactly, at the extremes of the
// source type; a field kept as it is comes back as decoded.
TEST(StoredColumn, KeepsAndPromotesExactly) {
  // One stored column read as a field: stored_type and stored give the decoded column as JSON,
  // source and target the dtypes of the file's schema and of the field, and want_type and want the
  // column expected back.
  struct Case {
    const char* name;
    std::shared_ptr<arrow::DataType> stored_type;
    const char* stored;
    D source, target;
    std::shared_ptr<arrow::DataType> want_type;
    const char* want;
  };
  // Decimal128(38, 10), the type a Decimal128 field takes in a scan batch; every decimal
  // expectation therefore prints ten fractional digits.
  const auto dec = arrow::decimal128(38, 10);
  const Case cases[] = {
      {"kept", arrow::int32(), "[1, -2]", D::Int32, D::Int32, arrow::int32(), "[1, -2]"},
      {"u8 to u16", arrow::uint8(), "[0, 255]", D::UInt8, D::UInt16, arrow::uint16(), "[0, 255]"},
      {"u32 to u64", arrow::uint32(), "[0, 4294967295]", D::UInt32, D::UInt64, arrow::uint64(), "[0, 4294967295]"},
      {"i8 to i64", arrow::int8(), "[-128, 127]", D::Int8, D::Int64, arrow::int64(), "[-128, 127]"},
      {"i16 to i32", arrow::int16(), "[-32768, 32767]", D::Int16, D::Int32, arrow::int32(), "[-32768, 32767]"},
      {"i64 to decimal", arrow::int64(), "[-9223372036854775808, 9223372036854775807]", D::Int64, D::Decimal128, dec,
       R"(["-9223372036854775808.0000000000", "9223372036854775807.0000000000"])"},
      {"u64 to decimal", arrow::uint64(), "[0, 18446744073709551615]", D::UInt64, D::Decimal128, dec,
       R"(["0.0000000000", "18446744073709551615.0000000000"])"},
      {"i32 to decimal", arrow::int32(), "[-7, 12]", D::Int32, D::Decimal128, dec, R"(["-7.0000000000", "12.0000000000"])"},
      {"f32 to f64", arrow::float32(), "[1.5, -0.25]", D::Float32, D::Float64, arrow::float64(), "[1.5, -0.25]"},
      {"utf8 to large", arrow::utf8(), R"(["a", ""])", D::Utf8, D::LargeUtf8, arrow::large_utf8(), R"(["a", ""])"},
      {"binary to large", arrow::binary(), R"(["x"])", D::Binary, D::LargeBinary, arrow::large_binary(), R"(["x"])"},
      // compress() stores large strings in their 32-bit form: a large_utf8
      // field reads it and comes back as large_utf8.
      {"large kept, stored small", arrow::utf8(), R"(["s"])", D::LargeUtf8, D::LargeUtf8, arrow::large_utf8(),
       R"(["s"])"},
      {"large binary kept, stored small", arrow::binary(), R"(["b"])", D::LargeBinary, D::LargeBinary,
       arrow::large_binary(), R"(["b"])"},
      // The reader gives a Utf8 or Binary column in the 64-bit form when its
      // blocks hold more than 32-bit offsets address: a field promoted to
      // the 64-bit form takes it as it is.
      {"utf8 read in the 64-bit form, to large", arrow::large_utf8(), R"(["a"])", D::Utf8, D::LargeUtf8,
       arrow::large_utf8(), R"(["a"])"},
      {"binary read in the 64-bit form, to large", arrow::large_binary(), R"(["x"])", D::Binary, D::LargeBinary,
       arrow::large_binary(), R"(["x"])"},
      {"decimal kept", dec, R"(["1.5000000000"])", D::Decimal128, D::Decimal128, dec, R"(["1.5000000000"])"},
  };
  // Each case reads physical column "a" as field "b". The type is asserted before the values, so a
  // wrong type stops the case before Equals compares across types. A null count of zero shows that
  // no value became a null during the cast.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = batch_of("a", json_array(c.stored_type, c.stored));
    auto got = stored_column(*decoded, "a", "b", c.source, c.target);
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_TRUE((*got)->type()->Equals(*c.want_type)) << (*got)->type()->ToString();
    EXPECT_TRUE((*got)->Equals(*json_array(c.want_type, c.want))) << (*got)->ToString();
    EXPECT_EQ((*got)->null_count(), 0);
  }
}

// Every case reads the same int32 column "a". The UInt32 → UInt64 case is a permitted promotion,
// yet it fails as SchemaMismatch, because the decoded type is checked against the source dtype
// before the pair is judged. Int32 → Int16 narrows and Int32 → UInt64 changes sign, so both are
// refused as SchemaEvolution.
TEST(StoredColumn, RefusesWhatThePlanCannotRead) {
  auto decoded = batch_of("a", json_array(arrow::int32(), "[1]"));
  struct Case {
    const char* physical;
    D source, target;
    ErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"gone", D::Int32, D::Int32, ErrorKind::FieldMissing,
       "field missing: stored column 'gone' of field 'b' is not in the file"},
      // Names compare byte for byte.
      {"A", D::Int32, D::Int32, ErrorKind::FieldMissing,
       "field missing: stored column 'A' of field 'b' is not in the file"},
      {"a", D::UInt32, D::UInt64, ErrorKind::SchemaMismatch,
       "schema mismatch: stored column 'a' of field 'b' decodes as int32, not as the UInt32 its schema records"},
      {"a", D::Utf8, D::Utf8, ErrorKind::SchemaMismatch,
       "schema mismatch: stored column 'a' of field 'b' decodes as int32, not as the Utf8 its schema records"},
      {"a", D::Int32, D::Int16, ErrorKind::SchemaEvolution,
       "schema evolution rejected: reader refused promotion Int32 → Int16; plan was built with an unsupported pair"},
      {"a", D::Int32, D::UInt64, ErrorKind::SchemaEvolution,
       "schema evolution rejected: reader refused promotion Int32 → UInt64; plan was built with an unsupported pair"},
  };
  // fails_with checks the error kind and the whole display text, which begins with the kind's
  // label, such as "field missing: ".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(fails_with(stored_column(*decoded, c.physical, "b", c.source, c.target), c.kind, c.text));
  }
}

// A column in the 64-bit form holds more bytes than 32-bit offsets address
// (the reader gives no other): a field of the 32-bit form cannot take it,
// and the error says which promotion reads it, not what a cast made of it.
TEST(StoredColumn, SixtyFourBitStringsNeedASixtyFourBitField) {
  // stored_type is the 64-bit form the reader decodes. The same dtype serves as source and target,
  // so the field keeps its 32-bit type and no promotion applies.
  struct Case {
    std::shared_ptr<arrow::DataType> stored_type;
    D dtype;
    const char* text;
  };
  const Case cases[] = {
      {arrow::large_utf8(), D::Utf8,
       "schema mismatch: stored column 'a' of field 'b' decodes as large_string, not as the Utf8 its "
       "schema records: its values take more bytes than 32-bit offsets address; a schema change that promotes the "
       "field to large_utf8 reads it"},
      {arrow::large_binary(), D::Binary,
       "schema mismatch: stored column 'a' of field 'b' decodes as large_binary, not as the Binary its "
       "schema records: its values take more bytes than 32-bit offsets address; a schema change that promotes the "
       "field to large_binary reads it"},
  };
  // The column holds one short value, so the decoded type alone decides the error, not the number
  // of bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = batch_of("a", json_array(c.stored_type, R"(["x"])"));
    EXPECT_TRUE(fails_with(stored_column(*decoded, "a", "b", c.dtype, c.dtype), ErrorKind::SchemaMismatch, c.text));
  }
}

// Two columns named "a" hold 1 and 2. Reading "a" gives [1], so the lookup takes the first column
// of the name rather than refusing the duplicate.
TEST(StoredColumn, ReadsTheFirstOfTwoColumnsOfOneName) {
  auto schema = arrow::schema({arrow::field("a", arrow::int8(), false), arrow::field("a", arrow::int8(), false)});
  auto decoded = arrow::RecordBatch::Make(schema, 1, {json_array(arrow::int8(), "[1]"), json_array(arrow::int8(), "[2]")});
  auto got = stored_column(*decoded, "a", "a", D::Int8, D::Int8);
  ASSERT_TRUE(got);
  EXPECT_TRUE((*got)->Equals(*json_array(arrow::int8(), "[1]")));
}

TEST(FilledColumns, ConstantsAndNulls) {
  auto u8 = constant_column(arrow::uint8(), 200, 3);
  ASSERT_TRUE(u8);
  EXPECT_TRUE((*u8)->Equals(*json_array(arrow::uint8(), "[200, 200, 200]")));
  // int16_t{-2} passes through uint16_t as 65534, zero-extended in the uint64_t. The column reads
  // back -2, so only the type's low 16 bits carry the value.
  auto i16 = constant_column(arrow::int16(), static_cast<uint16_t>(int16_t{-2}), 2);
  ASSERT_TRUE(i16);
  EXPECT_TRUE((*i16)->Equals(*json_array(arrow::int16(), "[-2, -2]")));
  // bit_cast keeps the exact bit pattern of 0.1f; a numeric conversion to an integer would give 0
  // instead.
  auto f32 = constant_column(arrow::float32(), std::bit_cast<uint32_t>(0.1f), 2);
  ASSERT_TRUE(f32);
  EXPECT_TRUE((*f32)->Equals(*json_array(arrow::float32(), "[0.1, 0.1]")));
  auto yes = constant_column(true, 10);
  ASSERT_TRUE(yes);
  EXPECT_EQ(yes->get()->ToString(), json_array(arrow::boolean(), "[true,true,true,true,true,true,true,true,true,true]")->ToString());
  // Both offset widths take the same text, and an empty default gives rows of empty strings, not
  // nulls.
  for (const auto& type : {arrow::utf8(), arrow::large_utf8()}) {
    auto text = constant_column("f", type, "n/a", 2);
    ASSERT_TRUE(text);
    EXPECT_TRUE((*text)->Equals(*json_array(type, R"(["n/a", "n/a"])")));
    auto empty_text = constant_column("f", type, "", 3);
    ASSERT_TRUE(empty_text);
    EXPECT_TRUE((*empty_text)->Equals(*json_array(type, R"(["", "", ""])")));
  }
  // An integer as a decimal of the type's scale, at both ends of 64 bits.
  auto dec = decimal_column(arrow::decimal128(38, 10), i128{-9223372036854775807 - 1}, 2);
  // INT64_MIN scaled by 10^10 is about -9.2e28, 29 digits, within precision 38, so it fits.
  ASSERT_TRUE(dec) << dec.error().to_string();
  EXPECT_TRUE((*dec)->Equals(*json_array(arrow::decimal128(38, 10),
                                         R"(["-9223372036854775808.0000000000", "-9223372036854775808.0000000000"])")));
  // UINT64_MAX is past int64, so i128 carries it. Scaled, it takes 20 + 10 = 30 digits, still
  // within 38.
  auto wide = decimal_column(arrow::decimal128(38, 10), i128{UINT64_MAX}, 1);
  ASSERT_TRUE(wide) << wide.error().to_string();
  EXPECT_TRUE((*wide)->Equals(*json_array(arrow::decimal128(38, 10), R"(["18446744073709551615.0000000000"])")));
  // 1000 scaled by 10^2 is 100000, six digits, past the precision 5 of decimal128(5, 2), so
  // decimal_column fails as Internal.
  EXPECT_TRUE(fails_with(decimal_column(arrow::decimal128(5, 2), i128{1000}, 1), ErrorKind::Internal,
                         "internal: 1000 does not fit decimal128(5, 2)"));
  // Each null column takes scan_type(dtype): large_utf8, Decimal128(38, 10) and a millisecond
  // timestamp here, with all four rows null.
  for (auto [dtype, type] : {std::pair{D::LargeUtf8, arrow::large_utf8()}, std::pair{D::Decimal128, arrow::decimal128(38, 10)},
                             std::pair{D::TimestampMillis, arrow::timestamp(arrow::TimeUnit::MILLI)}}) {
    auto nulls = null_column(dtype, 4);
    ASSERT_TRUE(nulls);
    EXPECT_TRUE((*nulls)->type()->Equals(*type));
    EXPECT_EQ((*nulls)->null_count(), 4);
  }
}

// R × length past what 32-bit offsets hold is refused before anything is
// allocated, never a wrapped offset.
TEST(FilledColumns, TextPastThirtyTwoBitOffsetsIsRefused) {
  // 2^30 rows of "ab" need 2^31 = 2147483648 bytes, one more than the 2147483647 that a utf8
  // column's 32-bit offsets hold. The call therefore fails as SchemaEvolution naming field "note",
  // without building the column.
  const int64_t rows = int64_t{1} << 30;
  EXPECT_TRUE(fails_with(constant_column("note", arrow::utf8(), "ab", rows), ErrorKind::SchemaEvolution,
                         "schema evolution rejected: default of field 'note' repeats 2 bytes over 1073741824 rows, "
                         "more than the 2147483647 bytes a utf8 column holds"));
  // A short default of the same type still builds, so only the total byte count decides the
  // refusal.
  auto fits = constant_column("note", arrow::utf8(), "a", 3);
  ASSERT_TRUE(fits);
  EXPECT_EQ((*fits)->length(), 3);
}

}  // namespace
}  // namespace zeth::table
