// Versioned tables: appending small buffers, replaying a long log, and one
// append to a table with a long log. Items are log entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "zeth/table/append.h"
#include "zeth/table/log_entry.h"
#include "zeth/table/replay.h"
#include "zeth/table/table_dir.h"
#include "zeth/writer/vorn_writer.h"

namespace {

using namespace zeth::table;

// Creates a fresh directory under the system temp path for one benchmark and deletes it, with
// everything in it, when the object goes out of scope.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn_bench_XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX of tmpl in place, so on success tmpl already holds the
    // created directory's name; on failure the path is left empty.
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Builds 100 non-null Int64 values, seed * 100 through seed * 100 + 99 (seed 3 gives 300 to 399),
// and returns them as one compressed buffer.
std::vector<uint8_t> small_buffer(int64_t seed) {
  arrow::Int64Builder b;
  for (int64_t i = 0; i < 100; ++i) (void)b.Append(seed * 100 + i);
  auto array = b.Finish().ValueOrDie();
  auto batch = arrow::RecordBatch::Make(arrow::schema({arrow::field("v", arrow::int64(), false)}), 100, {array});
  return *zeth::VornWriter().compress(*batch);
}

// A log of `n` entries written straight to the log directory: append entries
// with a manifest each, and a schema change every 100 entries.
void write_log(const VornTable& table, size_t n) {
  zeth::TableSchema schema;
  schema.fields.push_back(zeth::SchemaField{1, "v", zeth::DtypeTag::Int64, true, {}, {}, {}});
  // Versions 0, 100, 200 and so on are schema changes that set schema_id to v / 100; every other
  // version appends one file under that id, so version 250 appends a file under schema 2.
  for (size_t v = 0; v < n; ++v) {
    zeth::LogEntry e;
    e.version = v;
    e.timestamp_ms = 1700000000000 + v;
    if (v % 100 == 0) {
      e.operation = zeth::LogOperation::SchemaChange;
      schema.schema_id = static_cast<uint32_t>(v / 100);
      zeth::TableMeta meta;
      meta.table_id = "vorn-1";
      meta.current_schema_id = schema.schema_id;
      e.actions = {zeth::Action::Schema(schema), zeth::Action::Metadata(meta)};
    } else {
      e.operation = zeth::LogOperation::Append;
      zeth::FileManifest m;
      m.path = data_relative_path(v);
      m.schema_id = static_cast<uint32_t>(v / 100);
      m.row_count = 100;
      m.file_size_bytes = 1000;
      e.data_files_added.push_back(m.path);
      e.file_manifests.push_back(std::move(m));
      e.row_count_delta = 100;
    }
    // Each entry goes into its own file in the log directory, named from its version.
    std::ofstream(log_dir(table) + "/" + entry_file_name(v)) << *zeth::serialize_log_entry(e);
  }
}

void BM_AppendSmallBuffers(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::vector<std::vector<uint8_t>> buffers;
  for (int i = 0; i < n; ++i) buffers.push_back(small_buffer(i));
  // One run: each iteration would grow the same table.
  Scratch dir;
  const VornTable table = *open(dir.path() + "/t");
  for (auto _ : state) {
    for (const auto& b : buffers) {
      if (!append(table, b)) state.SkipWithError("append failed");
    }
  }
  // With Iterations(1) and Arg(1000), this reports 1000 items, one per appended buffer.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AppendSmallBuffers)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReplayLog(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  Scratch dir;
  const VornTable table = *open(dir.path() + "/t");
  write_log(table, n);
  // The schema-change versions in 0..n-1 number ceil(n / 100), and only append entries add files:
  // n = 1000 expects 990 live files and n = 10000 expects 9900.
  const size_t live = n - (n + 99) / 100;
  for (auto _ : state) {
    auto s = load_state(table);
    if (!s || s->live_files.size() != live) state.SkipWithError("bad replay");
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ReplayLog)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One append to a table whose log already holds `n` entries.
void BM_AppendToLongLog(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  Scratch dir;
  const VornTable table = *open(dir.path() + "/t");
  // The log is written once, before timing, so each of the 10 timed appends lands on a log one
  // entry longer than the last.
  write_log(table, n);
  const auto buffer = small_buffer(1);
  for (auto _ : state) {
    if (!append(table, buffer)) state.SkipWithError("append failed");
  }
}
BENCHMARK(BM_AppendToLongLog)->Arg(10000)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
