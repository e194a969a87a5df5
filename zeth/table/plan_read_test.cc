#include "zeth/table/plan_read.h"

#include <sys/stat.h>

#include <cstring>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/reader/reader_test_util.h"
#include "zeth/table/scan_columns.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using reader::testing::json_array;
using testing::make_buffer;
using testing::TestColumn;
using testing::value_of;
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
                           ErrorKind::Io,
                           "io error: " + dir.path() + "/data/part-0001.vorn: No such file or directory (os error 2)"));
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
       ErrorKind::SchemaMismatch,
       "schema mismatch: stored column 'b' of field 'b' decodes as int32, not as the UInt32 its schema records"},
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

Result<std::shared_ptr<arrow::RecordBatch>> read_file(const std::vector<uint8_t>& file, const FilePlan& plan,
                                                      uint64_t log_rows) {
  return decompress_file_bytes_with_plan(file, plan, log_rows, Predicate::none(), "value");
}

std::vector<uint8_t> compressed(const arrow::RecordBatch& batch, Profile profile = Profile::Speed) {
  VornWriter w;
  w.profile = profile;
  return value_of(w.compress(batch));
}

std::shared_ptr<arrow::RecordBatch> batch_of(const std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>>& columns) {
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (const auto& [name, array] : columns) {
    fields.push_back(arrow::field(name, array->type(), false));
    arrays.push_back(array);
  }
  return arrow::RecordBatch::Make(arrow::schema(fields), arrays.front()->length(), arrays);
}

// `file` with its first footer entry of column `id` claiming `rows`.
std::vector<uint8_t> claiming(std::vector<uint8_t> file, uint16_t id, uint32_t rows) {
  const Atlas atlas = value_of(read_atlas(file));
  for (size_t i = 0; i < atlas.blocks.size(); ++i) {
    if (atlas.blocks[i].column_id != id) continue;
    std::memcpy(file.data() + footer_start(file) + 61 * i + 50, &rows, 4);
    return file;
  }
  ADD_FAILURE() << "no entry of column " << id;
  return file;
}

// A file holds the rows its blocks count, under every plan: one that fills
// and one that decodes give it those rows, and a footer entry that claims
// four billion rows on its block refuses the file under both, before any
// fill is sized by it (the log's count, agreeing with the entry, is no help).
TEST(PlanRead, EveryPlanGivesAFileTheRowsItsBlocksHold) {
  std::vector<int64_t> many(3000);  // enough rows for LZ4 to pay
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int64_t>(i % 5);
  arrow::Int64Builder many_builder;
  ASSERT_TRUE(many_builder.AppendValues(many).ok());
  auto lists = arrow::ListArray::FromArrays(*json_array(arrow::int32(), "[0, 2, 2, 3]"),
                                            *json_array(arrow::int64(), "[1, 2, 3]"))
                   .ValueOrDie();
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint64_t rows;
    uint16_t counted;  // the column whose first entry is made to lie
    Decode decode;
  };
  const std::vector<Case> cases = {
      {"integers", compressed(*batch_of({{"a", json_array(arrow::int64(), "[1, 2, 3]")}})), 3, 0,
       Decode{"a", "a", true, D::Int64, D::Int64}},
      {"integers under lz4", compressed(*batch_of({{"a", many_builder.Finish().ValueOrDie()}}), Profile::Balanced),
       3000, 0, Decode{"a", "a", true, D::Int64, D::Int64}},
      {"strings",
       compressed(*batch_of({{"s", json_array(arrow::utf8(), R"(["p", "q", "r"])")},
                             {"a", json_array(arrow::int64(), "[1, 2, 3]")}})),
       3, 0, Decode{"s", "s", true, D::Utf8, D::Utf8}},
      {"a list first", compressed(*batch_of({{"l", lists}})), 3, 1,
       Decode{"l", "l", true, D::ListContainer, D::ListContainer}},
      {"no column tree",
       reader::testing::BufferBuilder().words(0, D::Int64, {1, 2}).words(0, D::Int64, {3}).finish(), 3, 0,
       Decode{"v", "v", true, D::Int64, D::Int64}},
  };
  ASSERT_EQ(cases[1].file[value_of(read_atlas(cases[1].file)).blocks[0].offset + 1], 1) << "an LZ4-wrapped block";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FilePlan fill{{Default{"d", DefaultValue::Int(7), 0, false, D::Int64}}, {}};
    const FilePlan decode{{c.decode}, {c.decode.physical}};
    for (const FilePlan* plan : {&fill, &decode}) {
      auto got = read_file(c.file, *plan, c.rows);
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(static_cast<uint64_t>((*got)->num_rows()), c.rows);
      const auto lying = claiming(c.file, c.counted, 4294967295u);
      const size_t entry = [&] {
        const Atlas atlas = value_of(read_atlas(lying));
        for (size_t i = 0; i < atlas.blocks.size(); ++i) {
          if (atlas.blocks[i].column_id == c.counted) return i;
        }
        return size_t{0};
      }();
      const uint64_t held = value_of(read_atlas(c.file)).blocks[entry].row_count;
      for (uint64_t log_rows : {c.rows, uint64_t{4294967295u}}) {
        EXPECT_TRUE(fails_with(read_file(lying, *plan, log_rows), ErrorKind::InvalidFile,
                               "invalid vorn file: block " + std::to_string(entry) + " holds " + std::to_string(held) +
                                   " rows, its footer entry says 4294967295"));
      }
    }
  }
}

// The rows of a file are its first column's; a plan that decodes a column
// of other length is refused, one that fills takes the counted rows.
TEST(PlanRead, AColumnOfOtherLengthThanTheFileIsRefused) {
  const auto file = reader::testing::BufferBuilder()
                        .words(0, D::Int64, {1, 2, 3})
                        .words(1, D::Int64, {4, 5})
                        .columns({reader::testing::leaf("a", D::Int64, 0), reader::testing::leaf("b", D::Int64, 1)})
                        .finish();
  const FilePlan b{{Decode{"b", "b", true, D::Int64, D::Int64}}, {"b"}};
  EXPECT_TRUE(fails_with(read_file(file, b, 3), ErrorKind::InvalidFile,
                         "invalid vorn file: data file decodes to 2 rows, its blocks hold 3"));
  const FilePlan a{{Decode{"a", "a", true, D::Int64, D::Int64}}, {"a"}};
  auto got = read_file(file, a, 3);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ((*got)->num_rows(), 3);
}

// A file of no rows reads in the plan's shape: every field at the type it
// has in files with rows (the scan pins a container field's type to it), so
// that batches of both concatenate (a list of Int64 elements included,
// which the writer stores in another form when it has no elements). A
// footer without blocks decodes nothing, and the columns the plan reads need
// not be listed. Unpinned, a container field of a file of no rows takes the
// type its nulls take, whatever children the file's footer describes.
TEST(PlanRead, AFileOfNoRowsReadsInThePlansShape) {
  auto st = arrow::struct_({arrow::field("x", arrow::int64(), false)});
  auto ls = arrow::list(arrow::int64());
  auto mp = arrow::map(arrow::int32(), arrow::int64());
  auto columns = [&](const char* a, const char* s, const char* l, const char* m, const char* note) {
    return batch_of({{"a", json_array(arrow::int32(), a)},
                     {"s", json_array(st, s)},
                     {"l", json_array(ls, l)},
                     {"m", json_array(mp, m)},
                     {"note", json_array(arrow::utf8(), note)}});
  };
  const auto rows = compressed(*columns("[1]", R"([{"x": 1}])", "[[1, 2]]", "[[[1, 2]]]", R"(["n"])"));
  const auto strings_only = compressed(*columns("[]", "[]", "[]", "[]", "[]"));
  const auto no_blocks = compressed(*columns("[]", "[]", "[]", "[]", "[]")->RemoveColumn(4).ValueOrDie());
  ASSERT_FALSE(value_of(read_atlas(strings_only)).blocks.empty());
  ASSERT_TRUE(value_of(read_atlas(no_blocks)).blocks.empty());
  FilePlan plan;
  plan.entries = {Decode{"a", "wide", true, D::Int32, D::Int64}, Default{"seven", DefaultValue::Int(7), 0, false, D::Int8},
                  Decode{"s", "s", false, D::StructContainer, D::StructContainer},
                  Decode{"l", "l", true, D::ListContainer, D::ListContainer},
                  Decode{"m", "m", true, D::MapContainer, D::MapContainer},
                  Decode{"note", "note", true, D::Utf8, D::Utf8}};
  plan.file_physical_columns = {"a", "s", "l", "m", "note"};
  auto with_rows = read_file(rows, plan, 1);
  ASSERT_TRUE(with_rows) << with_rows.error().to_string();
  FilePlan unpinned = plan;
  for (int i : {2, 3, 4}) {
    std::get<Decode>(plan.entries[static_cast<size_t>(i)]).nested_type = (*with_rows)->schema()->field(i)->type();
  }
  for (const auto* file : {&strings_only, &no_blocks}) {
    auto alone = read_file(*file, unpinned, 0);
    ASSERT_TRUE(alone) << alone.error().to_string();
    for (int i : {2, 3, 4}) {
      const auto& d = std::get<Decode>(unpinned.entries[static_cast<size_t>(i)]);
      EXPECT_TRUE((*alone)->schema()->field(i)->type()->Equals(*scan_type(d.target_dtype)))
          << (*alone)->schema()->field(i)->ToString();
    }
  }
  for (const auto* file : {&strings_only, &no_blocks}) {
    auto without = read_file(*file, plan, 0);
    ASSERT_TRUE(without) << without.error().to_string();
    EXPECT_EQ((*without)->num_rows(), 0);
    EXPECT_TRUE((*without)->schema()->Equals(*(*with_rows)->schema()))
        << (*without)->schema()->ToString() << "\nvs\n" << (*with_rows)->schema()->ToString();
    EXPECT_TRUE(arrow::ConcatenateRecordBatches({*with_rows, *without}).ok());
  }

  // The smallest buffer lists no column at all: the plan's types, no rows.
  const std::vector<uint8_t> bare = reader::testing::BufferBuilder().finish();
  const FilePlan a{{Decode{"a", "a", false, D::Int32, D::Int64}}, {"a"}};
  auto got = read_file(bare, a, 0);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_TRUE((*got)->schema()->Equals(*arrow::schema({arrow::field("a", arrow::int64(), false)})));
  EXPECT_EQ((*got)->num_rows(), 0);
}

}  // namespace
}  // namespace zeth::table
