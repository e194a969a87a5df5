#include "zeth/table/plan_read.h"

#include <sys/stat.h>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/reader/reader_test_util.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using reader::testing::json_array;
using testing::make_buffer;
using testing::TestColumn;
using zeth::testing::fails_with;
using D = DtypeTag;

Result<std::shared_ptr<arrow::RecordBatch>> read(const std::vector<uint8_t>& buffer, const FilePlan& plan,
                                                 uint64_t rows = 0) {
  return decompress_buffer_with_plan(buffer, plan, rows, Predicate::none(), "value");
}

// A stored column read under its new name, one promoted, one added with a
// default and one with nulls: the batch follows the plan's order, names,
// types and nullability, and takes the file's row count.
TEST(PlanRead, AssemblesTheBatchInPlanOrder) {
  const auto buffer = make_buffer({{"a", {1, 2, 3}, arrow::uint32()}, {"b", {-1, 0, 1}, arrow::int16()}});
  FilePlan plan;
  plan.entries = {Default{"seven", DefaultValue::Int(7), 0, false, D::Int8},
                  Decode{"b", "b_wide", true, D::Int16, D::Int64},
                  Decode{"a", "renamed", false, D::UInt32, D::UInt32},
                  Default{"missing", std::nullopt, 0, true, D::Utf8}};
  plan.file_physical_columns = {"b", "a"};
  auto got = read(buffer, plan, 999);  // the decoded rows win over a stale count
  ASSERT_TRUE(got) << got.error().to_string();
  auto want_schema = arrow::schema({arrow::field("seven", arrow::int8(), false),
                                    arrow::field("b_wide", arrow::int64(), true),
                                    arrow::field("renamed", arrow::uint32(), false),
                                    arrow::field("missing", arrow::utf8(), true)});
  ASSERT_TRUE((*got)->schema()->Equals(*want_schema)) << (*got)->schema()->ToString();
  EXPECT_EQ((*got)->num_rows(), 3);
  EXPECT_TRUE((*got)->column(0)->Equals(*json_array(arrow::int8(), "[7, 7, 7]")));
  EXPECT_TRUE((*got)->column(1)->Equals(*json_array(arrow::int64(), "[-1, 0, 1]")));
  EXPECT_TRUE((*got)->column(2)->Equals(*json_array(arrow::uint32(), "[1, 2, 3]")));
  EXPECT_EQ((*got)->column(3)->null_count(), 3);
}

// A plan that reads no stored column decodes nothing: an empty buffer
// serves, and the batch has the row count it was given.
TEST(PlanRead, PlansWithoutStoredColumnsReadNothing) {
  FilePlan defaults;
  defaults.entries = {Default{"x", DefaultValue::Float(0.5), 0, false, D::Float64}};
  auto got = read({}, defaults, 1000);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ((*got)->num_rows(), 1000);
  // Through a file: its footer must hold the rows the log gives; nothing is
  // decoded.
  testing::ScratchDir dir;
  ASSERT_EQ(::mkdir((dir.path() + "/data").c_str(), 0755), 0);
  const std::string relative = "data/part-0000.vorn";
  std::vector<int64_t> values(1000, 5);
  const auto bytes = make_buffer({{"a", values}});
  testing::write_text(dir.path() + "/" + relative, std::string(bytes.begin(), bytes.end()));
  auto filled = decompress_mapped_file_with_plan(dir.path(), relative, defaults, 1000, Predicate::none(), "value");
  ASSERT_TRUE(filled) << filled.error().to_string();
  EXPECT_EQ((*filled)->num_rows(), 1000);
  // A log entry claiming more rows than the file holds sizes no fill.
  EXPECT_TRUE(fails_with(decompress_mapped_file_with_plan(dir.path(), relative, defaults, uint64_t{1} << 40,
                                                          Predicate::none(), "value"),
                         ErrorKind::InvalidFile,
                         "invalid vorn file: data file holds 1000 rows, its log entry says 1099511627776"));
  // A missing file is an error whether or not the plan reads a stored column.
  FilePlan stored{{Decode{"a", "a", true, D::Int32, D::Int32}}, {"a"}};
  for (const FilePlan* plan : {&defaults, &stored}) {
    EXPECT_TRUE(fails_with(decompress_mapped_file_with_plan(dir.path(), "data/part-0001.vorn", *plan, 1000,
                                                            Predicate::none(), "value"),
                           ErrorKind::Io, "io error: No such file or directory (os error 2)"));
  }
  // A schema without fields: no columns, the file's rows.
  auto empty = read({}, FilePlan{}, 42);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ((*empty)->num_columns(), 0);
  EXPECT_EQ((*empty)->num_rows(), 42);
}

TEST(PlanRead, RefusesWhatTheFileDoesNotHold) {
  const auto buffer = make_buffer({{"a", {1, 2}, arrow::int32()}, {"b", {3, 4}, arrow::int32()}});
  struct Case {
    const char* name;
    FilePlan plan;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      // One planned column that matches nothing: the reader would answer
      // with an empty batch, which must not pass as the file's rows.
      {"one missing column",
       {{Decode{"gone", "g", true, D::Int32, D::Int32}}, {"gone"}},
       ErrorKind::FieldMissing,
       "field missing: stored column 'gone' of field 'g' is not in the file"},
      {"a missing column among others",
       {{Decode{"a", "a", true, D::Int32, D::Int32}, Decode{"c", "c", true, D::Int32, D::Int32}},
        {"a", "c"}},
       ErrorKind::FieldMissing,
       "field missing: stored column 'c' of field 'c' is not in the file"},
      {"stored type differs from the plan's",
       {{Decode{"b", "b", true, D::UInt32, D::UInt64}}, {"b"}},
       ErrorKind::InvalidFile,
       "invalid vorn file: stored column 'b' of field 'b' decodes as int32, not as the UInt32 its schema records"},
      {"decode without stored columns",
       {{Decode{"a", "a", true, D::Int32, D::Int32}}, {}},
       ErrorKind::Internal,
       "internal: plan has Decode but file_physical_columns is empty"},
      {"default refused",
       {{Default{"d", DefaultValue::Int(300), 0, false, D::UInt8}}, {}},
       ErrorKind::SchemaEvolution,
       "schema evolution rejected: literal default 300 overflows UInt8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(fails_with(read(buffer, c.plan, 2), c.kind, c.text));
  }
  // Bytes that are no buffer fail with the reader's error.
  const std::vector<uint8_t> junk = {1, 2, 3};
  FilePlan one{{Decode{"a", "a", true, D::Int32, D::Int32}}, {"a"}};
  EXPECT_TRUE(fails_with(read(junk, one), ErrorKind::InvalidFile, "invalid vorn file: file too small for vorn footer"));
}

}  // namespace
}  // namespace zeth::table
