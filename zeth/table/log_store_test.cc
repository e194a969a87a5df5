#include "zeth/table/log_store.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

#include <arrow/api.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/table/append.h"
#include "zeth/table/evolution.h"
#include "zeth/table/replay.h"
#include "zeth/table/scan.h"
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

// The values of column "v" of every batch of a scan, in order.
std::vector<int64_t> scanned_values(const VornTable& table) {
  std::vector<int64_t> out;
  auto scan = start_scan(table);
  if (!scan) {
    ADD_FAILURE() << scan.error().to_string();
    return out;
  }
  while (auto step = scan->next_batch()) {
    if (!*step) {
      ADD_FAILURE() << step->error().to_string();
      continue;
    }
    const auto& column = static_cast<const arrow::Int64Array&>(*(**step)->GetColumnByName("v"));
    for (int64_t i = 0; i < column.length(); ++i) out.push_back(column.Value(i));
  }
  return out;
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

// A table of a schema change (version 0) and four appends of one row each
// (versions 1 to 4), damaged by hand. Every operation that reads the log
// refuses it, naming the entry, and writes nothing, where replay alone would
// give a shorter table; restored, the table reads whole and takes the next
// version.
TEST_F(LogStoreTest, DamagedLogsAreRefusedUntilRestored) {
  struct Case {
    const char* name;
    // Entry files to put (a copy of the named file, or its text with the
    // version changed) or to remove.
    std::function<void(std::map<std::string, std::optional<std::string>>& files)> damage;
    const char* entry;  // the entry the error names
    std::string why;
  };
  const Case cases[] = {
      {"an entry holding another version",
       [](auto& f) {
         std::string text = *f["00000002.json"];
         text.replace(text.find("\"version\": 2"), 12, "\"version\": 9");
         f["00000002.json"] = text;
       },
       "00000002.json", "its name says version 2, but it holds version 9"},
      {"a stray copy of the last entry under the next number", [](auto& f) { f["00000005.json"] = f["00000004.json"]; },
       "00000005.json", "its name says version 5, but it holds version 4"},
      {"a copy under a name of no number", [](auto& f) { f["x.json"] = f["00000004.json"]; }, "x.json",
       "its name holds no version number; it holds version 4"},
      {"a copy under another name of the same number", [](auto& f) { f["2.json"] = f["00000002.json"]; }, "2.json",
       "version 2 is in the log twice"},
      {"a missing middle entry", [](auto& f) { f["00000002.json"] = std::nullopt; }, "00000003.json",
       "version 2 is missing before it"},
      {"two missing middle entries",
       [](auto& f) {
         f["00000001.json"] = std::nullopt;
         f["00000002.json"] = std::nullopt;
       },
       "00000003.json", "versions 1 to 2 are missing before it"},
      {"a missing first entry", [](auto& f) { f["00000000.json"] = std::nullopt; }, "00000001.json",
       "version 0 is missing before it"},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    table_ = *open(tmp / "t");
    ASSERT_TRUE(evolve_schema(table_, testing::kSchemaV));
    for (int64_t v = 1; v <= 4; ++v) ASSERT_EQ(append(table_, make_buffer({{"v", {v}}})), static_cast<uint64_t>(v));
    const std::string log = log_dir(table_);

    std::map<std::string, std::optional<std::string>> files;
    for (const auto& name : testing::names_in(log)) {
      if (name.ends_with(".json")) files[name] = testing::read_text(log + "/" + name);
    }
    const auto original = files;
    c.damage(files);
    const auto put_all = [&](const std::map<std::string, std::optional<std::string>>& wanted) {
      for (const auto& name : testing::names_in(log)) {
        if (name.ends_with(".json") && !wanted.contains(name)) std::filesystem::remove(log + "/" + name);
      }
      for (const auto& [name, text] : wanted) {
        if (text) {
          put(name, *text);
        } else {
          std::filesystem::remove(log + "/" + name);
        }
      }
    };
    put_all(files);
    const auto listing = std::make_pair(testing::names_in(log), testing::names_in(data_dir(table_)));

    const std::string text = "invalid vorn file: bad log entry " + log + "/" + c.entry + ": " + c.why;
    const auto refused = [&](const auto& result, const char* operation) {
      EXPECT_TRUE(zeth::testing::fails_with(result, ErrorKind::InvalidFile, text)) << c.name << ", " << operation;
    };
    refused(read_log(table_), "read_log");
    refused(load_state(table_), "load_state");
    refused(current_version(table_), "current_version");
    refused(current_table_schema(table_), "current_table_schema");
    refused(field_ids_for_current_schema(table_), "field_ids_for_current_schema");
    refused(live_files(table_), "live_files");
    refused(start_scan(table_), "start_scan");
    refused(append(table_, make_buffer({{"v", {5}}})), "append");
    refused(evolve_schema(table_, testing::kSchemaVW), "evolve_schema");
    EXPECT_EQ(std::make_pair(testing::names_in(log), testing::names_in(data_dir(table_))), listing) << c.name;

    // Restored, the table reads whole and goes on.
    for (auto& [name, text] : files) text = std::nullopt;
    for (const auto& [name, text] : original) files[name] = text;
    put_all(files);
    EXPECT_EQ(testing::value_of(current_version(table_)), std::optional<uint64_t>(4)) << c.name;
    EXPECT_EQ(scanned_values(table_), (std::vector<int64_t>{1, 2, 3, 4})) << c.name;
    EXPECT_EQ(testing::value_of(append(table_, make_buffer({{"v", {5}}}))), 5u) << c.name;
    EXPECT_EQ(scanned_values(table_), (std::vector<int64_t>{1, 2, 3, 4, 5})) << c.name;
  }
}

// A listing of the log by a reader while writers commit: `commits` appends
// are committed while it runs, and of their entries it misses `missed`
// (linked behind the place the listing had reached) and sees the others.
struct RacingListing {
  int commits;
  std::vector<uint64_t> missed;
};

const VornTable* g_racing_table = nullptr;
std::vector<RacingListing> g_racing;  // the reader's next listings, in turn
bool g_writing = false;               // the writers' own listings, under their lock, see the log as it is

void race_with_writers(std::vector<std::string>& names) {
  if (g_writing || g_racing.empty()) return;
  const RacingListing listing = g_racing.front();
  g_racing.erase(g_racing.begin());
  g_writing = true;
  for (int i = 0; i < listing.commits; ++i) {
    const auto n = *current_version(*g_racing_table);
    const auto version = append(*g_racing_table, make_buffer({{"v", {static_cast<int64_t>(*n + 1)}}}));
    ASSERT_TRUE(version) << version.error().to_string();
    if (std::find(listing.missed.begin(), listing.missed.end(), *version) == listing.missed.end()) {
      names.push_back(entry_file_name(*version));
    }
  }
  g_writing = false;
}

// An undamaged log read while writers commit is never refused for a gap its
// listing alone saw: it reads as it stood when the last entry listed was
// committed, and a later read sees the rest.
TEST_F(LogStoreTest, AListingThatMissedAnEntryCommittedMeanwhileIsTakenAgain) {
  struct Case {
    const char* name;
    std::vector<RacingListing> listings;
    uint64_t read;  // the last version the first read gives
  };
  const Case cases[] = {
      {"one entry missed", {{2, {5}}}, 6},
      {"two entries missed", {{3, {5, 6}}}, 7},
      {"the second listing races too", {{2, {5}}, {2, {7}}}, 6},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    table_ = *open(tmp / "t");
    ASSERT_TRUE(evolve_schema(table_, testing::kSchemaV));
    for (int64_t v = 1; v <= 4; ++v) ASSERT_TRUE(append(table_, make_buffer({{"v", {v}}})));
    g_racing_table = &table_;
    g_racing = c.listings;
    testing::set_log_listing_hook(race_with_writers);
    const auto log = read_log(table_);
    testing::set_log_listing_hook(nullptr);
    ASSERT_TRUE(log) << c.name << ": " << log.error().to_string();
    std::vector<uint64_t> versions;
    for (const LogEntry& e : *log) versions.push_back(e.version);
    std::vector<uint64_t> expected(c.read + 1);
    std::iota(expected.begin(), expected.end(), uint64_t{0});
    EXPECT_EQ(versions, expected) << c.name;

    const uint64_t last = testing::value_of(current_version(table_)).value_or(0);
    std::vector<int64_t> values(last);
    std::iota(values.begin(), values.end(), int64_t{1});
    EXPECT_EQ(scanned_values(table_), values) << c.name;
  }
}

// The next version follows the last entry read, and there is none after
// 2^64 - 1. (On disk the last entry is the greatest, the log being checked.)
TEST(NextVersion, FollowsTheLastEntry) {
  const auto versions = [](std::initializer_list<uint64_t> vs) {
    std::vector<LogEntry> out;
    for (const uint64_t v : vs) {
      out.emplace_back();
      out.back().version = v;
    }
    return out;
  };
  EXPECT_EQ(next_version(versions({})), 0u);
  EXPECT_EQ(next_version(versions({0, 1, 2})), 3u);
  EXPECT_EQ(next_version(versions({5, 1})), 2u);
  EXPECT_EQ(next_version(versions({UINT64_MAX - 1})), UINT64_MAX);
  EXPECT_TRUE(zeth::testing::fails_with(next_version(versions({UINT64_MAX})), ErrorKind::InvalidFile,
                                        "invalid vorn file: log version 18446744073709551615 has no successor"));
}

TEST_F(LogStoreTest, AHandWrittenSchemaWithARepeatedNameMapsItToTheLaterField) {
  const std::string schema =
      R"({"type": "schema", "schema_id": 0, "fields": [)"
      R"({"field_id": 1, "name": "v", "dtype": "int64", "nullable": true},)"
      R"({"field_id": 2, "name": "v", "dtype": "int64", "nullable": true}]})";
  put("00000000.json", entry_text("0", "", schema));
  EXPECT_EQ(testing::value_of(field_ids_for_current_schema(table_)), (std::map<std::string, uint32_t>{{"v", 2}}));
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
                                        "io error: " + log_dir(table_) + "/00000000.json: File exists (os error 17)"));
  EXPECT_EQ(testing::read_text(log_dir(table_) + "/00000000.json"), entry_text("0"));
}

}  // namespace
}  // namespace zeth::table
