#include "zeth/table/log_store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/table/append.h"
#include "zeth/table/evolution.h"
#include "zeth/table/replay.h"
#include "zeth/table/table_queries.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using testing::make_buffer;
using testing::ScratchDir;
using testing::write_text;

// The six required members, with the added paths and an action list.
std::string entry_text(std::string_view version, std::string_view added = "", std::string_view actions = "") {
  return fmt::format(
      R"({{"version": {}, "timestamp_ms": 5, "operation": "append", "data_files_added": [{}],)"
      R"( "data_files_removed": [], "row_count_delta": 0{}}})",
      version, added, actions.empty() ? "" : fmt::format(R"(, "actions": [{}])", actions));
}

class LogStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = *open(tmp_ / "t"); }
  void put(const std::string& name, const std::string& text) { write_text(log_dir(table_) + "/" + name, text); }

  ScratchDir tmp_;
  VornTable table_;
};

TEST_F(LogStoreTest, BadEntriesFailTheWholeLogNamingTheFile) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string nul_path = R"("data/a\u0000b")";
  const Case cases[] = {
      {"not json", "{"},
      {"missing version", R"({"timestamp_ms": 0})"},
      {"unknown operation", R"({"version": 0, "timestamp_ms": 0, "operation": "truncate", "data_files_added": [],
          "data_files_removed": [], "row_count_delta": 0})"},
      {"climbing path", entry_text("1", R"("../x")")},
      {"climbing inside the path", entry_text("1", R"("data/../../x")")},
      {"absolute path", entry_text("1", R"("/etc/passwd")")},
      {"NUL in a path", entry_text("1", nul_path)},
      {"version past 2^64 - 1", entry_text("18446744073709551616")},
      {"negative version", entry_text("-1")},
  };
  for (const Case& c : cases) {
    put("00000000.json", entry_text("0"));
    put("00000001.json", c.text);
    auto log = read_log(table_);
    ASSERT_FALSE(log) << c.name;
    EXPECT_EQ(log.error().kind(), ErrorKind::InvalidFile) << c.name;
    const std::string prefix = "invalid vorn file: bad log entry " + log_dir(table_) + "/00000001.json: ";
    EXPECT_EQ(log.error().to_string().rfind(prefix, 0), 0u) << c.name << ": " << log.error().to_string();
    // Every operation that reads the log fails the same way, and writes nothing.
    EXPECT_FALSE(live_files(table_)) << c.name;
    EXPECT_FALSE(append(table_, make_buffer({{"v", {1}}}))) << c.name;
    EXPECT_EQ(testing::names_in(data_dir(table_)), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(LogStoreTest, NextVersionFollowsTheLastFileNotTheGreatestVersion) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, version
    uint64_t next;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"gap", {{"00000000.json", "0"}, {"00000002.json", "2"}}, 3},
      {"swapped", {{"00000001.json", "5"}, {"00000005.json", "1"}}, 2},
      {"past 99999999 by the number in the name",
       {{"100000000.json", "100000000"}, {"99999999.json", "99999999"}}, 100000001},
      {"unnumbered names after the numbered", {{"00000003.json", "3"}, {"x.json", "1"}}, 2},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    table_ = *open(tmp / "t");
    for (const auto& [name, version] : c.files) put(name, entry_text(version));
    auto log = read_log(table_);
    ASSERT_TRUE(log) << c.name << ": " << log.error().to_string();
    EXPECT_EQ(next_version(*log), c.next) << c.name;
    const auto current = testing::value_of(current_version(table_));
    if (c.files.empty()) {
      EXPECT_EQ(current, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(current, c.next - 1) << c.name;
    }
  }
}

// Version 100,000,000 gets the first nine-digit name; the log goes on
// through it: every write takes the next version, replay reaches every
// entry and every file stays live.
TEST_F(LogStoreTest, WritesGoOnPastVersion99999999) {
  const std::string schema =
      R"({"type": "schema", "schema_id": 0, "fields": [{"field_id": 1, "name": "v", "dtype": "int64", "nullable": true}]})";
  put("99999998.json", entry_text("99999998", "", schema));
  EXPECT_EQ(testing::value_of(append(table_, make_buffer({{"v", {1}}}))), 99999999u);
  EXPECT_EQ(testing::value_of(append(table_, make_buffer({{"v", {2}}}))), 100000000u);
  EXPECT_EQ(testing::value_of(append(table_, make_buffer({{"v", {3}}}))), 100000001u);
  TableSchema wider = testing::schema({testing::field(1, "v", DtypeTag::Int64), testing::field(2, "w", DtypeTag::Utf8)});
  EXPECT_EQ(testing::value_of(evolve_schema(table_, wider)), 100000002u);
  EXPECT_EQ(testing::value_of(append(table_, make_buffer({{"v", {4}}, {"w", {4}, arrow::utf8()}}))), 100000003u);

  EXPECT_EQ(testing::value_of(current_version(table_)), std::optional<uint64_t>(100000003));
  const auto files = testing::value_of(live_files(table_));
  std::vector<std::string> expected;
  for (const char* name : {"part-99999999.vorn", "part-100000000.vorn", "part-100000001.vorn", "part-100000003.vorn"}) {
    expected.push_back(data_dir(table_) + "/" + name);
  }
  EXPECT_EQ(files, expected);
  auto state = load_state(table_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->version, 100000003u);
  EXPECT_EQ(state->total_rows, 4);
  EXPECT_EQ(current_schema_index(*state), 1u);
}

TEST_F(LogStoreTest, AHandWrittenSchemaWithARepeatedNameMapsItToTheLaterField) {
  const std::string schema =
      R"({"type": "schema", "schema_id": 0, "fields": [)"
      R"({"field_id": 1, "name": "v", "dtype": "int64", "nullable": true},)"
      R"({"field_id": 2, "name": "v", "dtype": "int64", "nullable": true}]})";
  put("00000000.json", entry_text("0", "", schema));
  EXPECT_EQ(testing::value_of(field_ids_for_current_schema(table_)), (std::map<std::string, uint32_t>{{"v", 2}}));
}

TEST_F(LogStoreTest, VersionsNearTheEndOfTheRange) {
  put("18446744073709551614.json", entry_text("18446744073709551614"));
  auto v = append(table_, make_buffer({{"v", {1, 2}}}));
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ(*v, UINT64_MAX);
  // The last version has no successor: nothing more is written.
  const auto before = testing::names_in(data_dir(table_));
  EXPECT_TRUE(zeth::testing::fails_with(append(table_, make_buffer({{"v", {3}}})), ErrorKind::InvalidFile,
                                        "invalid vorn file: log version 18446744073709551615 has no successor"));
  TableSchema s;
  s.fields.push_back(SchemaField{1, "v", DtypeTag::Int64, true, {}, {}, {}});
  EXPECT_EQ(evolve_schema(table_, s).error().kind(), ErrorKind::InvalidFile);
  EXPECT_EQ(testing::names_in(data_dir(table_)), before);
}

TEST_F(LogStoreTest, HugeSchemaIdsStaySparse) {
  const std::string schema =
      R"({"type": "schema", "schema_id": 4294967295, "fields": [{"field_id": 1, "name": "v", "dtype": "int64", "nullable": true}]})";
  put("00000000.json", entry_text("0", "", schema));
  auto state = load_state(table_);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->schemas.size(), 1u);
  EXPECT_EQ(current_schema_index(*state), UINT32_MAX);
  // A schema after it would need id 2^32: refused, not wrapped to 0.
  TableSchema next;
  next.fields.push_back(SchemaField{1, "v", DtypeTag::Int64, true, {}, {}, {}});
  EXPECT_TRUE(zeth::testing::fails_with(
      evolve_schema(table_, next), ErrorKind::SchemaEvolution,
      "schema evolution rejected: schema_id 4294967295 is the largest; no schema can follow it"));
}

TEST_F(LogStoreTest, AnEntryIsNeverReplaced) {
  put("00000000.json", entry_text("0"));
  auto lock = WriterLock::acquire(table_);
  ASSERT_TRUE(lock);
  LogEntry e;
  e.version = 0;
  EXPECT_TRUE(zeth::testing::fails_with(write_log_entry(*lock, e), ErrorKind::Io,
                                        "io error: 00000000.json already exists"));
  EXPECT_EQ(testing::read_text(log_dir(table_) + "/00000000.json"), entry_text("0"));
}

}  // namespace
}  // namespace zeth::table
