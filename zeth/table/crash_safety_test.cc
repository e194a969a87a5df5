// A writer killed at any step leaves a table that reads back whole, as it was
// before the operation or after it; two writer processes never commit the
// same version.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/reader/mapped_file.h"
#include "zeth/table/append.h"
#include "zeth/table/durable_file.h"
#include "zeth/table/evolution.h"
#include "zeth/table/log_store.h"
#include "zeth/table/replay.h"
#include "zeth/table/table_queries.h"
#include "zeth/table/table_test_util.h"

namespace zeth::table {
namespace {

using testing::make_buffer;
using testing::ScratchDir;

// The write steps of one file: temporary half written, written, flushed,
// published, directory flushed.
constexpr int kStepsPerFile = 5;

int g_kill_at = -1;
int g_steps_seen = 0;

void kill_at_step(WriteStep, std::string_view) {
  if (g_steps_seen++ == g_kill_at) ::raise(SIGKILL);
}

// Runs `op` in a child process that is killed at write step `step` (counted
// over the whole operation); true when the child was killed.
template <class Op>
bool run_killed_at(int step, Op op) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_kill_at = step;
    g_steps_seen = 0;
    testing::set_write_step_hook(kill_at_step);
    const bool ok = op();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the operation failed in the child";
  return false;
}

// Every live file is whole: its footer parses and it decodes to the rows its
// manifest records.
void expect_readable(const VornTable& table) {
  auto state = load_state(table);
  ASSERT_TRUE(state) << state.error().to_string();
  for (const FileManifest* f : state->live_manifests()) {
    auto batch = decompress_mapped_file(under_root(table, f->path), Predicate{}, "value");
    ASSERT_TRUE(batch) << f->path << ": " << batch.error().to_string();
    EXPECT_EQ(static_cast<uint64_t>((*batch)->num_rows()), f->row_count) << f->path;
  }
}

TEST(CrashSafety, AppendKilledAtEveryStep) {
  const auto first = make_buffer({{"v", {1, 2, 3}}});
  const auto second = make_buffer({{"v", {4, 5, 6, 7}}});
  // Data file, then entry; the entry is visible once it is published.
  const int entry_published = kStepsPerFile + 3;
  for (int step = 0; step < 2 * kStepsPerFile; ++step) {
    ScratchDir tmp;
    const VornTable table = *open(tmp / "t");
    ASSERT_EQ(append(table, first), 0u);
    ASSERT_TRUE(run_killed_at(step, [&] { return append(table, second).has_value(); })) << step;

    auto state = load_state(table);
    ASSERT_TRUE(state) << step << ": " << state.error().to_string();
    const bool committed = step >= entry_published;
    EXPECT_EQ(state->live_files.size(), committed ? 2u : 1u) << step;
    EXPECT_EQ(state->total_rows, committed ? 7 : 3) << step;
    expect_readable(table);

    // The table goes on: the next append takes the next version.
    auto next = append(table, first);
    ASSERT_TRUE(next) << step << ": " << next.error().to_string();
    EXPECT_EQ(*next, committed ? 2u : 1u) << step;
    expect_readable(table);
  }
}

TEST(CrashSafety, SchemaChangeKilledAtEveryStep) {
  TableSchema v1;
  v1.fields.push_back(SchemaField{1, "v", DtypeTag::Int64, true, {}, {}, {}});
  TableSchema v2 = v1;
  v2.fields.push_back(SchemaField{2, "w", DtypeTag::Utf8, true, {}, {}, {}});
  for (int step = 0; step < kStepsPerFile; ++step) {
    ScratchDir tmp;
    const VornTable table = *open(tmp / "t");
    ASSERT_TRUE(evolve_schema(table, v1));
    ASSERT_TRUE(append(table, make_buffer({{"v", {1}}})));
    ASSERT_TRUE(run_killed_at(step, [&] { return evolve_schema(table, v2).has_value(); })) << step;

    auto schema = current_table_schema(table);
    ASSERT_TRUE(schema && *schema) << step;
    const bool committed = step >= 3;
    EXPECT_EQ((*schema)->fields.size(), committed ? 2u : 1u) << step;
    EXPECT_EQ(testing::value_of(current_version(table)), std::optional<uint64_t>(committed ? 2 : 1)) << step;
  }
}

// What a killed writer left: temporaries in either directory and data files
// that no entry names.
struct Left {
  std::vector<std::string> log_temporaries;
  std::vector<std::string> data_temporaries;
  std::vector<std::string> unnamed_data_files;
};

Left leftovers_of(const VornTable& table) {
  Left left{testing::dot_names_in(log_dir(table)), testing::dot_names_in(data_dir(table)), {}};
  const auto entries = read_log(table);
  EXPECT_TRUE(entries);
  std::set<std::string> named;
  for (const LogEntry& e : entries ? *entries : std::vector<LogEntry>{}) {
    for (const auto& m : e.file_manifests) named.insert(m.path);
  }
  for (const auto& name : testing::names_in(data_dir(table))) {
    if (!name.starts_with(".") && !named.contains("data/" + name)) left.unnamed_data_files.push_back(name);
  }
  return left;
}

// Writers killed at every step leave temporaries and unnamed data files; a
// schema change may then take the version of such a file. The next writers
// remove all of it: after a schema change and an append, nothing is left.
TEST(CrashSafety, KilledWritersLeaveNothingForTheWritersAfterThem) {
  TableSchema v1;
  v1.fields.push_back(SchemaField{1, "v", DtypeTag::Int64, true, {}, {}, {}});
  TableSchema v2 = v1;
  v2.fields.push_back(SchemaField{2, "w", DtypeTag::Utf8, true, {}, {}, {}});
  const auto rows = make_buffer({{"v", {4, 5, 6}}});
  const auto rows_of_v3 =
      make_buffer({{"v", {4, 5, 6}}, {"w", {1, 2, 3}, arrow::utf8()}, {"x", {1, 2, 3}, arrow::float64()}});
  struct Killed {
    const char* name;
    int steps;
    std::function<bool(const VornTable&)> write;
  };
  const Killed killed[] = {
      {"append", 2 * kStepsPerFile, [&](const VornTable& t) { return append(t, rows).has_value(); }},
      {"schema change", kStepsPerFile, [&](const VornTable& t) { return evolve_schema(t, v2).has_value(); }},
  };
  Left seen;  // everything the killed writers left, over all rows
  for (const Killed& k : killed) {
    for (int step = 0; step < k.steps; ++step) {
      const std::string row = fmt::format("{} killed at step {}", k.name, step);
      ScratchDir tmp;
      const VornTable table = *open(tmp / "t");
      ASSERT_TRUE(evolve_schema(table, v1));
      ASSERT_TRUE(append(table, make_buffer({{"v", {1}}})));
      ASSERT_TRUE(run_killed_at(step, [&] { return k.write(table); })) << row;
      const Left left = leftovers_of(table);
      for (auto [from, to] : {std::pair{&left.log_temporaries, &seen.log_temporaries},
                              std::pair{&left.data_temporaries, &seen.data_temporaries},
                              std::pair{&left.unnamed_data_files, &seen.unnamed_data_files}}) {
        to->insert(to->end(), from->begin(), from->end());
      }

      TableSchema v3 = v2;
      v3.fields.push_back(SchemaField{3, "x", DtypeTag::Float64, true, {}, {}, {}});
      ASSERT_TRUE(evolve_schema(table, v3)) << row;
      const Left after_schema = leftovers_of(table);
      EXPECT_EQ(after_schema.log_temporaries, std::vector<std::string>{}) << row;
      EXPECT_EQ(after_schema.data_temporaries, std::vector<std::string>{}) << row;
      ASSERT_TRUE(append(table, rows_of_v3)) << row;
      const Left after_append = leftovers_of(table);
      EXPECT_EQ(after_append.log_temporaries, std::vector<std::string>{}) << row;
      EXPECT_EQ(after_append.data_temporaries, std::vector<std::string>{}) << row;
      EXPECT_EQ(after_append.unnamed_data_files, std::vector<std::string>{}) << row;
      expect_readable(table);
    }
  }
  // The rows did leave each kind of leftover.
  EXPECT_FALSE(seen.log_temporaries.empty());
  EXPECT_FALSE(seen.data_temporaries.empty());
  EXPECT_FALSE(seen.unnamed_data_files.empty());
}

TEST(CrashSafety, TwoWriterProcessesNeverShareAVersion) {
  constexpr int kWriters = 2;
  constexpr int kAppends = 200;
  ScratchDir tmp;
  const VornTable table = *open(tmp / "t");
  // Buffers are made before forking: the children only append.
  std::vector<std::vector<std::vector<uint8_t>>> buffers(kWriters);
  std::set<int64_t> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kAppends; ++i) {
      const int64_t base = (w * kAppends + i) * 2;
      buffers[w].push_back(make_buffer({{"v", {base, base + 1}}}));
      expected.insert({base, base + 1});
    }
  }
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& b : buffers[w]) {
        if (!append(table, b)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }

  auto entries = read_log(table);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), size_t{kWriters * kAppends});
  for (size_t i = 0; i < entries->size(); ++i) EXPECT_EQ((*entries)[i].version, i);
  auto state = load_state(table);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->total_rows, 2 * kWriters * kAppends);
  std::set<int64_t> seen;
  for (const auto& path : state->live_files) {
    auto batch = decompress_mapped_file(under_root(table, path), Predicate{}, "value");
    ASSERT_TRUE(batch) << path;
    const auto& column = static_cast<const arrow::Int64Array&>(*(*batch)->column(0));
    for (int64_t r = 0; r < column.length(); ++r) seen.insert(column.Value(r));
  }
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace zeth::table
