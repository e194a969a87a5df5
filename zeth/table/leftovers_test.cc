#include "zeth/table/leftovers.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/table/append.h"
#include "zeth/table/evolution.h"
#include "zeth/table/table_test_util.h"

namespace zeth::table {
namespace {

using testing::kSchemaV;
using testing::kSchemaVW;
using testing::make_buffer;
using testing::names_in;
using testing::ScratchDir;
using testing::write_text;


// A hand-made entry: no actions, the given path lists and manifests (stamped
// with schema 0).
std::string entry_text(uint64_t version, std::string_view added, std::string_view removed,
                       std::string_view manifest_path = "") {
  const std::string manifests =
      manifest_path.empty() ? "" : fmt::format(R"(, "file_manifests": [{{"path": "{}", "schema_id": 0}}])",
                                               manifest_path);
  return fmt::format(R"({{"version": {}, "timestamp_ms": 5, "operation": "append", "data_files_added": [{}],)"
                     R"( "data_files_removed": [{}], "row_count_delta": 0{}}})",
                     version, added, removed, manifests);
}

enum class Kind { File, Dir, Link };

struct Leftover {
  const char* dir;  // "_vorn_log" or "data"
  const char* name;
  Kind kind;
  bool removed;
};

// The log: 0 a schema change, 1 an append naming part-0001.vorn, 2 an
// entry whose manifest alone names part-0007.vorn, 3 an entry whose removed
// list alone names part-0005.vorn, 4 and 5 entries naming nothing.
const Leftover kFiles[] = {
    // Temporaries of the system's names, in the right directory.
    {"_vorn_log", ".00000006.json.tmp-1-2", Kind::File, true},
    {"_vorn_log", ".00000001.json.tmp-99-0", Kind::File, true},
    {"data", ".part-0009.vorn.tmp-1-2", Kind::File, true},
    {"data", ".part-0001.vorn.tmp-4-18446744073709551615", Kind::File, true},
    // Anything else of a like name stays.
    {"_vorn_log", ".part-0001.vorn.tmp-1-2", Kind::File, false},
    {"_vorn_log", ".x.json.tmp-1-2", Kind::File, false},
    {"_vorn_log", ".6.json.tmp-1-2", Kind::File, false},
    {"_vorn_log", ".00000006.json.tmp-1", Kind::File, false},
    {"_vorn_log", "00000006.json.tmp-1-2", Kind::File, false},
    {"_vorn_log", ".00000007.json.tmp-1-2", Kind::Link, false},
    {"_vorn_log", ".00000008.json.tmp-1-2", Kind::Dir, false},
    {"_vorn_log", "notes.txt", Kind::File, false},
    {"data", ".00000001.json.tmp-1-2", Kind::File, false},
    {"data", ".part-1.vorn.tmp-1-2", Kind::File, false},
    {"data", ".part-0009.vorn.tmp-x-2", Kind::File, false},
    {"data", ".part-0008.vorn.tmp-1-2", Kind::Dir, false},
    // Data files of a version an entry took without naming them go.
    {"data", "part-0000.vorn", Kind::File, true},
    {"data", "part-0002.vorn", Kind::File, true},
    {"data", "part-0004.vorn", Kind::File, true},
    {"data", "part-0005.vorn", Kind::File, false},  // named as removed
    {"data", "part-0007.vorn", Kind::File, false},  // named by a manifest
    {"data", "part-0009.vorn", Kind::File, false},  // after the last version
    {"data", "part-0003.vorn", Kind::Dir, false},
    {"data", "part-0010.vorn", Kind::Link, false},
    {"data", "part-1.vorn", Kind::File, false},
    {"data", "part-00002.vorn", Kind::File, false},
    {"data", "notes.txt", Kind::File, false},
};

void make(const std::string& path, Kind kind) {
  switch (kind) {
    case Kind::File: write_text(path, "left over"); break;
    case Kind::Dir: std::filesystem::create_directories(path + "/inner"); break;
    case Kind::Link: std::filesystem::create_symlink("part-0001.vorn", path); break;
  }
}

std::set<std::string> listing(const VornTable& t) {
  std::set<std::string> out;
  for (const char* dir : {"_vorn_log", "data"}) {
    for (const auto& n : names_in(under_root(t, dir))) out.insert(std::string(dir) + "/" + n);
  }
  return out;
}

// The next writer, whichever it is, removes exactly what only a killed
// writer can have left, before it writes.
TEST(Leftovers, TheNextWriterRemovesExactlyWhatKilledWritersLeave) {
  struct Writer {
    const char* name;
    std::function<Result<uint64_t>(const VornTable&)> write;
    std::set<std::string> written;
  };
  const auto rows = make_buffer({{"v", {7}}});
  const Writer writers[] = {
      {"append", [&](const VornTable& t) { return append(t, rows); }, {"_vorn_log/00000006.json", "data/part-0006.vorn"}},
      {"schema change", [](const VornTable& t) { return evolve_schema(t, kSchemaVW); }, {"_vorn_log/00000006.json"}},
  };
  for (const Writer& w : writers) {
    ScratchDir tmp;
    const VornTable table = *open(tmp / "t");
    ASSERT_TRUE(evolve_schema(table, kSchemaV));
    ASSERT_TRUE(append(table, make_buffer({{"v", {1}}})));
    write_text(log_dir(table) + "/00000002.json", entry_text(2, "", "", "data/part-0007.vorn"));
    write_text(log_dir(table) + "/00000003.json", entry_text(3, "", R"("data/part-0005.vorn")"));
    write_text(log_dir(table) + "/00000004.json", entry_text(4, "", ""));
    write_text(log_dir(table) + "/00000005.json", entry_text(5, "", ""));
    for (const Leftover& f : kFiles) make(under_root(table, std::string(f.dir) + "/" + f.name), f.kind);

    std::set<std::string> expected = listing(table);
    for (const Leftover& f : kFiles) {
      if (f.removed) expected.erase(std::string(f.dir) + "/" + f.name);
    }
    expected.insert(w.written.begin(), w.written.end());
    const auto before_named = testing::read_text(data_dir(table) + "/part-0001.vorn");

    EXPECT_EQ(testing::value_of(w.write(table)), 6u) << w.name;
    EXPECT_EQ(listing(table), expected) << w.name;
    EXPECT_EQ(testing::read_text(data_dir(table) + "/part-0001.vorn"), before_named) << w.name;
    EXPECT_TRUE(std::filesystem::exists(log_dir(table) + "/writer.lock")) << w.name;
  }
}

}  // namespace
}  // namespace zeth::table
