#include "zeth/table/scan.h"

#include <filesystem>
#include <fstream>
#include <variant>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/atlas/buffer_merge.h"
#include "zeth/reader/reader_test_util.h"
#include "zeth/table/append.h"
#include "zeth/table/evolution.h"
#include "zeth/table/log_store.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using reader::testing::json_array;
using testing::json_buffer;
using testing::make_buffer;
using testing::ScratchDir;
using testing::value_of;
using D = DtypeTag;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using testing::field;
using testing::schema;

std::vector<uint8_t> strings_buffer(const std::string& name, const std::string& json) {
  return json_buffer({{name, arrow::utf8(), json}});
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = value_of(open(dir_ / "t")); }

  void append_buffer(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(append(table_, bytes).has_value()); }
  void declare(TableSchema s) {
    auto v = evolve_schema(table_, std::move(s));
    ASSERT_TRUE(v.has_value()) << v.error().to_string();
  }

  // Every step of a new scan: a batch, or the error's display text.
  std::vector<std::variant<BatchPtr, std::string>> steps(VornScan* out = nullptr) {
    VornScan scan = value_of(start_scan(table_));
    std::vector<std::variant<BatchPtr, std::string>> got;
    size_t remaining = scan.remaining();
    while (auto item = scan.next_batch()) {
      EXPECT_EQ(scan.remaining(), --remaining);  // taken, whatever the outcome
      if (*item) {
        got.emplace_back(**item);
      } else {
        got.emplace_back(item->error().to_string());
      }
    }
    EXPECT_FALSE(scan.next_batch().has_value());
    if (out != nullptr) *out = std::move(scan);
    return got;
  }

  ScratchDir dir_;
  VornTable table_;
};

BatchPtr batch_at(const std::vector<std::variant<BatchPtr, std::string>>& steps, size_t i) {
  if (i >= steps.size()) return nullptr;
  if (const auto* e = std::get_if<std::string>(&steps[i])) {
    ADD_FAILURE() << "step " << i << " failed: " << *e;
    return nullptr;
  }
  return std::get<BatchPtr>(steps[i]);
}

// Every step's batch; a failed step fails the test and is left out.
std::vector<BatchPtr> batches_of(const std::vector<std::variant<BatchPtr, std::string>>& steps) {
  std::vector<BatchPtr> out;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (BatchPtr batch = batch_at(steps, i)) out.push_back(std::move(batch));
  }
  return out;
}

// The batches as one table, as a caller concatenates a scan; null (and a
// failure) when they do not concatenate.
std::shared_ptr<arrow::Table> concatenated(const std::vector<BatchPtr>& batches) {
  auto table = arrow::Table::FromRecordBatches(batches);
  if (!table.ok()) {
    ADD_FAILURE() << table.status().ToString();
    return nullptr;
  }
  return *table;
}

// A table through several schema changes: a rename with a promotion, an
// added field with a default and one without, a dropped field. Files keep
// their stored columns; every batch has the current shape.
TEST_F(ScanTest, OldFilesComeBackInTheCurrentShape) {
  declare(schema({field(1, "a", D::Int32), field(2, "gone", D::UInt8)}));
  append_buffer(make_buffer({{"a", {1, -2}, arrow::int32()}, {"gone", {9, 9}, arrow::uint8()}}));
  append_buffer(make_buffer({{"a", {3}, arrow::int32()}, {"gone", {9}, arrow::uint8()}}));
  declare(schema({field(1, "b", D::Int64), field(3, "seven", D::Int16, false, DefaultValue::Int(7)),
                  field(4, "note", D::Float64)}));
  append_buffer(make_buffer({{"b", {40}, arrow::int64()}, {"seven", {8}, arrow::int16()}, {"note", {0}, arrow::float64()}}));
  VornScan scan;
  const auto got = steps(&scan);
  ASSERT_EQ(got.size(), 3u);
  // Files stamped 0, 0 and 1: two plans, the second file reusing the first's.
  EXPECT_EQ(scan.plans_resolved(), 2u);
  auto want_schema = arrow::schema({arrow::field("b", arrow::int64(), true),
                                    arrow::field("seven", arrow::int16(), false),
                                    arrow::field("note", arrow::float64(), true)});
  const char* b_values[] = {"[1, -2]", "[3]", "[40]"};
  const char* seven_values[] = {"[7, 7]", "[7]", "[8]"};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    BatchPtr batch = batch_at(got, i);
    ASSERT_NE(batch, nullptr);
    EXPECT_TRUE(batch->schema()->Equals(*want_schema)) << batch->schema()->ToString();
    EXPECT_TRUE(batch->column(0)->Equals(*json_array(arrow::int64(), b_values[i])));
    EXPECT_TRUE(batch->column(1)->Equals(*json_array(arrow::int16(), seven_values[i])));
    EXPECT_EQ(batch->column(2)->null_count(), i < 2 ? batch->num_rows() : 0);
  }
}

// A merged file whose string column holds more than 32-bit offsets address
// (the limit lowered to 10 bytes) decodes in the 64-bit form, which a utf8
// field cannot take: the step fails, naming the file, the column and the
// promotion that reads it, and the file scans once the field is promoted.
// In a list the wide leaf cannot be promoted: the step fails rather than
// give a batch of another type, and dropping the field lets it scan.
TEST_F(ScanTest, MergedStringsPastTheLimitNeedALargeField) {
  const zeth::testing::ScopedNarrowLimit limit(10);
  const auto merged = [](const std::shared_ptr<arrow::DataType>& type, const char* first, const char* second) {
    const auto a = json_buffer({{"n", arrow::int64(), "[1, 2]"}, {"s", type, first}});
    const auto b = json_buffer({{"n", arrow::int64(), "[3]"}, {"s", type, second}});
    const std::vector<Bytes> parts = {a, b};
    return value_of(merge_buffers(parts));
  };
  declare(schema({field(1, "n", D::Int64), field(2, "s", D::Utf8)}));
  append_buffer(merged(arrow::utf8(), R"(["aaaa", "bb"])", R"(["cccccc"])"));
  append_buffer(json_buffer({{"n", arrow::int64(), "[4]"}, {"s", arrow::utf8(), R"(["d"])"}}));
  auto got = steps();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(std::holds_alternative<std::string>(got[0]));
  EXPECT_EQ(std::get<std::string>(got[0]),
            "schema mismatch: data/part-0001.vorn: stored column 's' of field 's' decodes as large_string, "
            "not as the Utf8 its schema records: its values take more bytes than 32-bit offsets address; a schema "
            "change that promotes the field to large_utf8 reads it");
  ASSERT_NE(batch_at(got, 1), nullptr);
  declare(schema({field(1, "n", D::Int64), field(2, "s", D::LargeUtf8)}));
  got = steps();
  ASSERT_EQ(got.size(), 2u);
  BatchPtr wide = batch_at(got, 0);
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(wide->column(1)->Equals(*json_array(arrow::large_utf8(), R"(["aaaa", "bb", "cccccc"])")))
      << wide->column(1)->ToString();
  ASSERT_NE(batch_at(got, 1), nullptr);
  EXPECT_TRUE(wide->schema()->Equals(*batch_at(got, 1)->schema()));

  ScratchDir other;
  table_ = value_of(open(other / "t"));
  const auto texts = arrow::list(arrow::utf8());
  declare(schema({field(1, "n", D::Int64), field(2, "s", D::ListContainer)}));
  append_buffer(json_buffer({{"n", arrow::int64(), "[0]"}, {"s", texts, R"([["z"]])"}}));
  append_buffer(merged(texts, R"([["aaaa"], ["bb"]])", R"([["cccccc"]])"));
  got = steps();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_NE(batch_at(got, 0), nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(got[1]));
  EXPECT_EQ(std::get<std::string>(got[1]),
            "schema mismatch: data/part-0002.vorn: stored column 's' of field 's' decodes as "
            "list<item: large_string not null> (its strings take more bytes than 32-bit offsets address), not as "
            "the list<item: string not null> the table stores it as; a schema without the field lets every file "
            "scan");
  declare(schema({field(1, "n", D::Int64)}));
  got = steps();
  ASSERT_EQ(got.size(), 2u);
  ASSERT_NE(batch_at(got, 1), nullptr);
  EXPECT_TRUE(batch_at(got, 1)->column(0)->Equals(*json_array(arrow::int64(), "[1, 2, 3]")));
}

// compress() stores large strings in their 32-bit form; a large_utf8 field
// reads files from before and after its promotion, always as large_utf8.
// Integers promoted to Decimal128 meet stored decimals as (38, 10).
TEST_F(ScanTest, LargeStringsAndDecimalsHaveOneTypePerField) {
  declare(schema({field(1, "s", D::Utf8)}));
  append_buffer(strings_buffer("s", R"(["a", "bc"])"));
  declare(schema({field(1, "s", D::LargeUtf8)}));
  append_buffer(strings_buffer("s", R"(["d"])"));
  for (const auto& step : steps()) {
    ASSERT_TRUE(std::holds_alternative<BatchPtr>(step)) << std::get<std::string>(step);
    EXPECT_TRUE(std::get<BatchPtr>(step)->column(0)->type()->Equals(*arrow::large_utf8()));
  }

  ScratchDir other;
  table_ = value_of(open(other / "t"));
  declare(schema({field(1, "n", D::Int64)}));
  append_buffer(make_buffer({{"n", {-9223372036854775807 - 1, 12}, arrow::int64()}}));
  declare(schema({field(1, "n", D::Decimal128)}));
  const auto got = steps();
  ASSERT_EQ(got.size(), 1u);
  BatchPtr batch = batch_at(got, 0);
  ASSERT_NE(batch, nullptr);
  EXPECT_TRUE(batch->column(0)->Equals(*json_array(
      arrow::decimal128(38, 10), R"(["-9223372036854775808.0000000000", "12.0000000000"])")));
}

// A failing step has taken its file and names it; the next step goes on.
TEST_F(ScanTest, AFailingStepNamesItsFileAndTheNextGoesOn) {
  declare(schema({field(1, "a", D::Int32)}));
  append_buffer(make_buffer({{"a", {1}, arrow::int32()}}));
  append_buffer(make_buffer({{"a", {2}, arrow::int32()}}));
  append_buffer(make_buffer({{"a", {3}, arrow::int32()}}));
  std::filesystem::remove(dir_ / "t/data/part-0001.vorn");
  {
    std::ofstream damaged(dir_ / "t/data/part-0002.vorn", std::ios::binary | std::ios::trunc);
    damaged << "no footer";
  }
  const auto got = steps();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<std::string>(got[0]),
            "io error: " + dir_ / "t/data/part-0001.vorn" + ": No such file or directory (os error 2)");
  EXPECT_EQ(std::get<std::string>(got[1]), "invalid vorn file: data/part-0002.vorn: file too small for vorn footer");
  BatchPtr last = batch_at(got, 2);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->column(0)->Equals(*json_array(arrow::int32(), "[3]")));
}

TEST_F(ScanTest, WithoutTargetSchemaEveryStepFails) {
  EXPECT_TRUE(steps().empty());  // an empty table yields nothing
  append_buffer(make_buffer({{"a", {1}, arrow::int32()}}));
  append_buffer(make_buffer({{"a", {2}, arrow::int32()}}));
  const std::string message =
      "schema mismatch: data/part-000{}.vorn: scan has no target schema; call evolve_schema first";
  const auto got = steps();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    std::string want = message;
    want.replace(want.find("{}"), 2, std::to_string(i));
    EXPECT_EQ(std::get<std::string>(got[i]), want);
  }
}

// Files appended before any schema was declared are read through the first
// schema, matched against the column names of their own footers, not
// replaced by nulls; files whose footers list the same columns share one
// plan.
TEST_F(ScanTest, UnstampedFilesAreReadByTheirFooterNames) {
  append_buffer(make_buffer({{"a", {1, 2}, arrow::int32()}, {"b", {5, 6}, arrow::int64()}}));
  append_buffer(make_buffer({{"a", {3}, arrow::int32()}, {"b", {7}, arrow::int64()}}));
  append_buffer(make_buffer({{"a", {4}, arrow::int64()}}));
  declare(schema({field(1, "a", D::Int64), field(2, "z", D::Float64)}));
  append_buffer(make_buffer({{"a", {5}, arrow::int64()}, {"z", {1}, arrow::float64()}}));  // stamped
  VornScan scan;
  const auto got = steps(&scan);
  ASSERT_EQ(got.size(), 4u);
  const char* a_values[] = {"[1, 2]", "[3]", "[4]", "[5]"};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    BatchPtr batch = batch_at(got, i);
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->num_columns(), 2);
    EXPECT_TRUE(batch->column(0)->Equals(*json_array(arrow::int64(), a_values[i])));
    EXPECT_EQ(batch->column(1)->null_count(), i < 3 ? batch->num_rows() : 0);
  }
  EXPECT_EQ(scan.plans_resolved(), 3u);  // two footers, one stamp
}

// The names of a file from before the first schema are matched against
// that schema once; from there the file follows field ids. A rename keeps
// its values, and a new field that takes the old name is no column of it.
TEST_F(ScanTest, UnstampedFilesFollowFieldIdsFromTheFirstSchema) {
  append_buffer(make_buffer({{"a", {1, 2}}}));
  append_buffer(make_buffer({{"a", {3}}, {"c", {4}}}));
  declare(schema({field(1, "a", D::Int64), field(3, "c", D::Int64)}));
  declare(schema({field(1, "b", D::Int64), field(3, "c", D::Int64)}));
  declare(schema({field(1, "b", D::Int64), field(2, "a", D::Int64, false, DefaultValue::Int(-1)),
                  field(3, "c", D::Int64)}));
  const auto got = steps();
  ASSERT_EQ(got.size(), 2u);
  const char* want[][3] = {{"[1, 2]", "[-1, -1]", "[null, null]"}, {"[3]", "[-1]", "[4]"}};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    BatchPtr batch = batch_at(got, i);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->schema()->field_names(), (std::vector<std::string>{"b", "a", "c"}));
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(batch->column(c)->Equals(*json_array(arrow::int64(), want[i][c]))) << batch->column(c)->ToString();
    }
  }
}

// A container field has one type in every batch: the one the first live
// file storing it gives. Files from before the field fill it with nulls of
// that type, so every batch has one schema.
TEST_F(ScanTest, ContainerFieldsTakeOneTypeInEveryBatch) {
  declare(schema({field(1, "x", D::Int64)}));
  append_buffer(make_buffer({{"x", {1, 2}}}));
  declare(schema({field(1, "x", D::Int64), field(2, "st", D::StructContainer), field(3, "l", D::ListContainer),
                  field(4, "m", D::MapContainer)}));
  const auto st = arrow::struct_({arrow::field("q", arrow::float64()), arrow::field("r", arrow::utf8())});
  append_buffer(json_buffer({{"x", arrow::int64(), "[3]"},
                             {"st", st, R"([{"q": 0.5, "r": "p"}])"},
                             {"l", arrow::list(arrow::utf8()), R"([["s", "t"]])"},
                             {"m", arrow::map(arrow::utf8(), arrow::float64()), R"([[["k", 1.5]]])"}}));
  const auto got = steps();
  ASSERT_EQ(got.size(), 2u);
  BatchPtr old_file = batch_at(got, 0);
  BatchPtr new_file = batch_at(got, 1);
  ASSERT_NE(old_file, nullptr);
  ASSERT_NE(new_file, nullptr);
  EXPECT_TRUE(old_file->schema()->Equals(*new_file->schema()))
      << old_file->schema()->ToString() << "\n" << new_file->schema()->ToString();
  EXPECT_EQ(new_file->schema()->field(1)->type()->ToString(), "struct<q: double not null, r: string not null>");
  EXPECT_EQ(new_file->schema()->field(2)->type()->ToString(), "list<item: string not null>");
  for (int c = 1; c < 4; ++c) EXPECT_EQ(old_file->column(c)->null_count(), 2) << c;
  const auto table = concatenated({old_file, new_file});
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->num_rows(), 3);
}

// A file of no rows neither decides a container field's type nor is
// refused over its children, before the first schema or after it: it reads
// as no rows of the type the files of rows give.
TEST_F(ScanTest, FilesOfNoRowsTakeTheTypeOfTheFilesOfRows) {
  const auto texts = arrow::list(arrow::utf8());
  const auto ints = arrow::list(arrow::int64());
  const auto no_rows = json_buffer({{"id", arrow::int64(), "[]"}, {"l", texts, "[]"}});
  ASSERT_FALSE(value_of(read_atlas(no_rows)).blocks.empty()) << "a string leaf makes a block of no rows";
  const auto rows = json_buffer({{"id", arrow::int64(), "[1, 2]"}, {"l", ints, "[[1], [2, 3]]"}});
  const auto check = [&] {
    const auto got = steps();
    ASSERT_EQ(got.size(), 4u);
    const std::vector<BatchPtr> batches = batches_of(got);
    ASSERT_EQ(batches.size(), got.size());
    for (size_t i = 0; i < batches.size(); ++i) {
      EXPECT_EQ(batches[i]->schema()->field(1)->type()->ToString(), "list<item: int64>") << i;
    }
    const auto table = concatenated(batches);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->num_rows(), 4);
  };
  // Before the first schema: the schema takes every file.
  append_buffer(no_rows);
  append_buffer(rows);
  append_buffer(no_rows);
  declare(schema({field(1, "id", D::Int64), field(2, "l", D::ListContainer)}));
  append_buffer(rows);
  check();

  // Under a schema: appends take every file.
  ScratchDir other;
  table_ = value_of(open(other / "t"));
  declare(schema({field(1, "id", D::Int64), field(2, "l", D::ListContainer)}));
  append_buffer(no_rows);
  append_buffer(rows);
  append_buffer(no_rows);
  append_buffer(rows);
  check();
}

// While no file with rows stores a container field, files of no rows say
// nothing of its children: theirs read as the type the field's nulls take
// in files without it, so that every batch of the scan has one schema.
TEST_F(ScanTest, FilesOfNoRowsAloneTakeTheTypeOfTheNulls) {
  declare(schema({field(1, "id", D::Int64)}));
  append_buffer(json_buffer({{"id", arrow::int64(), "[1, 2]"}}));
  declare(schema({field(1, "id", D::Int64), field(2, "l", D::ListContainer)}));
  append_buffer(json_buffer({{"id", arrow::int64(), "[]"}, {"l", arrow::list(arrow::utf8()), "[]"}}));
  append_buffer(json_buffer({{"id", arrow::int64(), "[]"}, {"l", arrow::list(arrow::int32()), "[]"}}));
  const auto got = steps();
  ASSERT_EQ(got.size(), 3u);
  const std::vector<BatchPtr> batches = batches_of(got);
  ASSERT_EQ(batches.size(), got.size());
  for (size_t i = 0; i < batches.size(); ++i) {
    EXPECT_TRUE(batches[i]->schema()->Equals(*batches.front()->schema())) << i;
  }
  const auto table = concatenated(batches);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->num_rows(), 2);
}

// A file written before appends were checked against the table's one type
// of a container field (here committed by hand) fails its own step, naming
// the column; every other batch keeps the one type.
TEST_F(ScanTest, AFileOfAnotherContainerTypeFailsItsStep) {
  declare(schema({field(1, "st", D::StructContainer)}));
  const auto st_a = arrow::struct_({arrow::field("a", arrow::int64())});
  append_buffer(json_buffer({{"st", st_a, R"([{"a": 1}])"}}));
  const auto other = json_buffer({{"st", arrow::struct_({arrow::field("b", arrow::utf8())}), R"([{"b": "x"}])"}});
  testing::commit_file(table_, "data/part-0002.vorn", other, 0, 1);
  append_buffer(json_buffer({{"st", st_a, R"([{"a": 2}])"}}));
  auto got = steps();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<std::string>(got[1]),
            "schema mismatch: data/part-0002.vorn: stored column 'st' of field 'st' decodes as "
            "struct<b: string not null>, not as the struct<a: int64 not null> the table stores it as; a schema "
            "without the field lets every file scan");
  BatchPtr first = batch_at(got, 0);
  BatchPtr last = batch_at(got, 2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(first->schema()->Equals(*last->schema()));
  // As the error says: without the field, every file scans.
  declare(schema({field(2, "other", D::Int64)}));
  got = steps();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    BatchPtr batch = batch_at(got, i);
    ASSERT_NE(batch, nullptr) << i;
    EXPECT_EQ(batch->num_rows(), 1);
  }
}

// A file whose plan reads none of its columns, stamped or not, is filled
// only after its footer agrees with its log entry's row count.
TEST_F(ScanTest, ALogRowCountAloneSizesNoFill) {
  append_buffer(make_buffer({{"a", {1, 2}, arrow::int32()}}));  // unstamped
  declare(schema({field(1, "a", D::Int32)}));
  append_buffer(make_buffer({{"a", {3, 4}, arrow::int32()}}));  // stamped
  declare(schema({field(2, "z", D::Float64)}));
  ASSERT_EQ(steps().size(), 2u);
  for (const char* entry : {"_vorn_log/00000000.json", "_vorn_log/00000002.json"}) {
    std::string text = testing::read_text(dir_ / "t" + "/" + entry);
    const size_t at = text.find("\"row_count\": 2,");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 16, "\"row_count\": 1099511627776,");
    testing::write_text(dir_ / "t" + "/" + entry, text);
  }
  const auto got = steps();
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<std::string>(got[i])) << i;
    EXPECT_EQ(std::get<std::string>(got[i]), "invalid vorn file: data/part-000" + std::to_string(2 * i) +
                                                 ".vorn: data file holds 2 rows, its log entry says 1099511627776");
  }
}

TEST_F(ScanTest, ASchemaWithoutFieldsGivesTheFilesRowCounts) {
  declare(schema({field(1, "a", D::Int32)}));
  append_buffer(make_buffer({{"a", {1, 2, 3}, arrow::int32()}}));
  declare(schema({}));
  const auto got = steps();
  ASSERT_EQ(got.size(), 1u);
  BatchPtr batch = batch_at(got, 0);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->num_columns(), 0);
  EXPECT_EQ(batch->num_rows(), 3);
}

// A scan works on the state replayed when it started.
TEST_F(ScanTest, SeesTheTableAsItWasWhenItStarted) {
  declare(schema({field(1, "a", D::Int32)}));
  append_buffer(make_buffer({{"a", {1}, arrow::int32()}}));
  VornScan scan = value_of(start_scan(table_));
  append_buffer(make_buffer({{"a", {2}, arrow::int32()}}));
  EXPECT_EQ(scan.remaining(), 1u);
  ASSERT_TRUE(scan.next_batch().has_value());
  EXPECT_FALSE(scan.next_batch().has_value());
  EXPECT_EQ(steps().size(), 2u);
}

}  // namespace
}  // namespace zeth::table
