// The commit point of a write is the link of its entry under its final name.
// A failure before it leaves nothing committed and reports the system's
// error; a failure after it (flushing the log directory) reports the version
// that is live, so that no caller mistakes it for a failed write and writes
// the change twice.
#include <cerrno>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/table/append.h"
#include "zeth/table/durable_file.h"
#include "zeth/table/evolution.h"
#include "zeth/table/replay.h"
#include "zeth/table/table_queries.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using testing::kSchemaV;
using testing::kSchemaVW;
using testing::make_buffer;
using testing::ScratchDir;


// The step whose operation fails with EIO, in the write of the file whose
// name ends with the suffix.
WriteStep g_step;
std::string_view g_suffix;
int fail_once_there(WriteStep step, std::string_view name) {
  return step == g_step && name.ends_with(g_suffix) ? EIO : 0;
}

struct Writer {
  const char* name;
  std::function<Result<uint64_t>(const VornTable&)> write;
  // What the table shows when the write is live: rows and schema fields.
  int64_t rows_when_committed;
  size_t fields_when_committed;
};

TEST(CommitPoint, FailuresAtEveryStepOfACommit) {
  const std::vector<uint8_t> rows = make_buffer({{"v", {4, 5}}});
  const Writer writers[] = {
      {"append", [&](const VornTable& t) { return append(t, rows); }, 3, 1},
      {"schema change", [](const VornTable& t) { return evolve_schema(t, kSchemaVW); }, 1, 2},
      {"schema change with options",
       [](const VornTable& t) { return evolve_schema_with_options(t, kSchemaVW, EvolveOptions{}); }, 1, 2},
  };
  const WriteStep steps[] = {WriteStep::TempHalfWritten, WriteStep::TempWritten, WriteStep::TempSynced,
                             WriteStep::Published, WriteStep::DirSynced};
  const std::string_view files[] = {".vorn", ".json"};
  for (const Writer& w : writers) {
    for (const std::string_view file : files) {
      if (file == ".vorn" && w.rows_when_committed == 1) continue;  // a schema change writes no data file
      for (const WriteStep step : steps) {
        const std::string row = fmt::format("{}, {} file, step {}", w.name, file, static_cast<int>(step));
        ScratchDir tmp;
        const VornTable table = *open(tmp / "t");
        ASSERT_TRUE(evolve_schema(table, kSchemaV));
        ASSERT_TRUE(append(table, make_buffer({{"v", {1}}})));

        g_step = step;
        g_suffix = file;
        testing::set_write_fault_hook(fail_once_there);
        const auto result = w.write(table);
        testing::set_write_fault_hook(nullptr);

        const bool committed = file == ".json" && step == WriteStep::DirSynced;
        // Before the commit the error is about the file being written; after
        // it, about the log directory it was flushing.
        const std::string written =
            file == ".vorn" ? data_dir(table) + "/part-0002.vorn" : log_dir(table) + "/00000002.json";
        const std::string text =
            committed ? "io error: version 2 is committed, but flushing the log directory failed: " + log_dir(table) +
                            ": Input/output error (os error 5)"
                      : "io error: " + written + ": Input/output error (os error 5)";
        EXPECT_TRUE(zeth::testing::fails_with(result, ErrorKind::Io, text)) << row;
        EXPECT_EQ(testing::value_of(current_version(table)), std::optional<uint64_t>(committed ? 2 : 1)) << row;
        auto state = load_state(table);
        ASSERT_TRUE(state) << row;
        EXPECT_EQ(state->total_rows, committed ? w.rows_when_committed : 1) << row;
        auto current = current_table_schema(table);
        ASSERT_TRUE(current && *current) << row;
        EXPECT_EQ((*current)->fields.size(), committed ? w.fields_when_committed : 1u) << row;
        EXPECT_EQ(testing::dot_names_in(log_dir(table)), std::vector<std::string>{}) << row;
        EXPECT_EQ(testing::dot_names_in(data_dir(table)), std::vector<std::string>{}) << row;

        // The table goes on: the write that failed before its commit point
        // takes the same version again; after it, the next one.
        EXPECT_EQ(testing::value_of(w.write(table)), committed ? 3u : 2u) << row;
        auto again = load_state(table);
        ASSERT_TRUE(again) << row;
        EXPECT_EQ(again->total_rows, (committed ? 2 : 1) * (w.rows_when_committed - 1) + 1) << row;
      }
    }
  }
}

}  // namespace
}  // namespace zeth::table
