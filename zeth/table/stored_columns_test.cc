#include "zeth/table/stored_columns.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/reader/buffer_rows.h"
#include "zeth/reader/reader_test_util.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using reader::testing::BufferBuilder;
using reader::testing::json_array;
using testing::field;
using testing::make_buffer;
using testing::schema;
using testing::value_of;
using D = DtypeTag;

std::vector<uint8_t> compressed(const std::string& name, const std::shared_ptr<arrow::Array>& column) {
  auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field(name, column->type(), false)}), column->length(),
                                        {column});
  return value_of(VornWriter().compress(*batch));
}

// A buffer passes when a scan under the schema could read it as a file
// stamped with that schema, and fails with the scan's own error otherwise.
TEST(CheckScannable, AsksWhatTheScanAsks) {
  const auto ids = schema({field(1, "id", D::Int64)});
  const auto id_and_note = schema({field(1, "id", D::Int64), field(2, "note", D::Utf8, false)});
  const auto ints_id = make_buffer({{"id", {1, 2}}});
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    TableSchema schema;
    std::string error;  // empty: passes
    // The table's one type of container field 2, when it has one.
    std::shared_ptr<arrow::DataType> nested = nullptr;
  };
  const auto st_a = arrow::struct_({arrow::field("a", arrow::int64(), false)});
  const auto with_struct = schema({field(1, "id", D::Int64), field(2, "st", D::StructContainer)});
  const auto id_and_struct = [](const std::shared_ptr<arrow::Array>& st) {
    auto id = json_array(arrow::int64(), "[1]");
    auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("id", arrow::int64(), false),
                                                         arrow::field("st", st->type(), false)}),
                                          1, {id, st});
    return value_of(VornWriter().compress(*batch));
  };
  const auto struct_a = id_and_struct(json_array(st_a, R"([{"a": 1}])"));
  const auto st_b = arrow::struct_({arrow::field("b", arrow::utf8(), false)});
  const auto struct_b = id_and_struct(json_array(st_b, R"([{"b": "x"}])"));
  // No rows, whose string leaf still makes a block: a column tree and a
  // block, but no children to judge.
  const auto no_rows_b = [&] {
    auto id = json_array(arrow::int64(), "[]");
    auto st = json_array(st_b, "[]");
    auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("id", arrow::int64(), false),
                                                         arrow::field("st", st_b, false)}),
                                          0, {id, st});
    return value_of(VornWriter().compress(*batch));
  }();
  const std::vector<Case> cases = {
      {"the schema's columns", ints_id, ids, ""},
      {"a column beyond the schema", make_buffer({{"id", {1}}, {"extra", {2}}}), ids, ""},
      {"a schema without fields", ints_id, schema({}), ""},
      {"a column missing", make_buffer({{"word", {1, 2}}}), ids,
       "field missing: stored column 'id' of field 'id' is not in the file"},
      {"the second column missing", ints_id, id_and_note,
       "field missing: stored column 'note' of field 'note' is not in the file"},
      {"a narrower type", make_buffer({{"id", {1, 2}, arrow::int32()}}), ids,
       "schema mismatch: stored column 'id' of field 'id' decodes as int32, not as the Int64 its schema records"},
      {"strings for integers", compressed("id", json_array(arrow::utf8(), R"(["a"])")), ids,
       "schema mismatch: stored column 'id' of field 'id' decodes as string, not as the Int64 its schema "
       "records"},
      {"32-bit strings for a large_utf8 field", compressed("s", json_array(arrow::utf8(), R"(["a"])")),
       schema({field(1, "s", D::LargeUtf8)}), ""},
      // A column declared in the 64-bit form holds more than a utf8 field can
      // (compress stores a large column in that form only then).
      {"64-bit strings for a utf8 field", compressed("s", json_array(arrow::large_utf8(), R"(["a"])")),
       schema({field(1, "s", D::Utf8)}),
       "schema mismatch: stored column 's' of field 's' decodes as large_string, not as the Utf8 its schema "
       "records"},
      {"64-bit bytes for a binary field", compressed("b", json_array(arrow::large_binary(), R"(["a"])")),
       schema({field(1, "b", D::Binary)}),
       "schema mismatch: stored column 'b' of field 'b' decodes as large_binary, not as the Binary its schema "
       "records"},
      {"another container kind", compressed("c", json_array(arrow::list(arrow::utf8()), R"([["a"]])")),
       schema({field(1, "c", D::StructContainer)}),
       "schema mismatch: stored column 'c' of field 'c' decodes as list<item: string not null>, not as the "
       "StructContainer its schema records"},
      {"no blocks, whatever the columns", BufferBuilder().columns({reader::testing::leaf("x", D::Utf8, 0)}).finish(),
       id_and_note, ""},
      {"no column tree, one column of the type",
       BufferBuilder().words(0, D::Int64, {1, 2}).finish(), ids, ""},
      {"no column tree, of another type", BufferBuilder().words(0, D::UInt8, {1, 2}).finish(), ids,
       "schema mismatch: stored column 'id' of field 'id' decodes as uint8, not as the Int64 its schema records"},
      // Read as one column named "value" when the plan reads two.
      {"no column tree, two columns", BufferBuilder().words(0, D::Int64, {1, 2}).finish(),
       schema({field(1, "id", D::Int64), field(2, "value", D::Int64)}),
       "field missing: stored column 'id' of field 'id' is not in the file"},
      // A scan would read the first of two columns of one name alone.
      {"two columns of a name the schema reads", make_buffer({{"id", {1}}, {"id", {2}}}), ids,
       "schema mismatch: stored column 'id' of field 'id' is ambiguous: the buffer holds 2 top-level "
       "columns of that name"},
      {"two columns of a name the schema does not read", make_buffer({{"id", {1}}, {"x", {2}}, {"x", {3}}}), ids,
       ""},
      // A container field takes the one type the table's files give it.
      {"a struct of the table's type", struct_a, with_struct, "", st_a},
      {"a struct where the table has none yet", struct_b, with_struct, ""},
      {"a struct of other children", struct_b, with_struct,
       "schema mismatch: stored column 'st' of field 'st' decodes as struct<b: string not null>, not as "
       "the struct<a: int64 not null> the table stores it as",
       st_a},
      // A buffer of no rows reads as no rows of the table's type, whatever
      // children its footer describes; its kind still counts.
      {"no rows of a struct of other children", no_rows_b, with_struct, "", st_a},
      {"no rows of another kind", no_rows_b, schema({field(1, "id", D::Int64), field(2, "st", D::ListContainer)}),
       "schema mismatch: stored column 'st' of field 'st' decodes as struct<b: string not null>, not as "
       "the ListContainer its schema records",
       arrow::list(arrow::int64())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Atlas atlas = value_of(read_atlas(c.buffer));
    const uint64_t rows = value_of(reader::buffer_row_count(c.buffer, atlas));
    const Status got = check_scannable(FooterView(atlas), rows, c.schema,
                                       [&](uint32_t id) { return id == 2 ? c.nested : nullptr; });
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().to_string();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
}

}  // namespace
}  // namespace zeth::table
