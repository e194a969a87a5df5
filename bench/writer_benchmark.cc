// VornWriter::compress throughput in bytes of Arrow input per second, with
// one thread and with every thread of the pool.
//
// Synthetic batches (seeded) always run. TPC-H lineitem runs when
// ZETH_BENCH_LINEITEM names an Arrow IPC file of it, one record batch, with
// string_view columns cast to utf8; for example, from a Parquet file made by
// tpchgen-cli:
//
//   python - <<'PY'
//   import pyarrow as pa, pyarrow.parquet as pq, pyarrow.ipc as ipc
//   t = pq.read_table("lineitem.parquet")
//   t = t.cast(pa.schema([pa.field(f.name, pa.string() if pa.types.is_string_view(f.type) else f.type)
//                         for f in t.schema])).combine_chunks()
//   with ipc.new_file("lineitem.arrow", t.schema) as w: w.write_table(t, max_chunksize=t.num_rows)
//   PY
//
// Arguments: profile code, then the thread count (0 = every processor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <thread>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/util/byte_size.h>
#include <tbb/global_control.h>

#include "bench_tables.h"
#include "zeth/atlas/atlas.h"
#include "zeth/writer/vorn_writer.h"

namespace {


// The footer parses and every top-level column has blocks for its rows.
bool output_ok(const std::vector<uint8_t>& out, const arrow::RecordBatch& batch) {
  auto atlas = zeth::read_atlas(out);
  if (!atlas || atlas->schema.size() != static_cast<size_t>(batch.num_columns())) return false;
  for (const auto& d : atlas->schema) {
    if (!d.children.empty()) continue;
    uint64_t rows = 0;
    for (const auto& m : atlas->blocks) rows += m.column_id == d.column_id ? m.row_count : 0;
    if (rows != static_cast<uint64_t>(batch.num_rows())) return false;
  }
  return true;
}

void run(benchmark::State& state, const std::shared_ptr<arrow::RecordBatch>& batch) {
  if (!batch) {
    state.SkipWithError("no input (set ZETH_BENCH_LINEITEM)");
    return;
  }
  const int threads = state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
  zeth::VornWriter writer;
  writer.profile = static_cast<zeth::Profile>(state.range(0));
  {
    auto once = writer.compress(*batch);
    if (!once || !output_ok(*once, *batch)) {
      state.SkipWithError(once ? "bad output" : once.error().to_string().c_str());
      return;
    }
    state.counters["ratio"] = static_cast<double>(bench::arrow_bytes(*batch)) / static_cast<double>(once->size());
  }
  for (auto _ : state) {
    zeth::VornWriter w = writer;
    w.dictionary_cache = std::make_shared<zeth::DictionaryCache>();  // every iteration trains afresh
    auto out = w.compress(*batch);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * bench::arrow_bytes(*batch));
  state.counters["threads"] = threads;
}



void BM_CompressSynthetic(benchmark::State& state) {
  static const auto batch = bench::synthetic_batch();
  run(state, batch);
}

void BM_CompressLineitem(benchmark::State& state) {
  static const auto batch = bench::ipc_batch("ZETH_BENCH_LINEITEM");
  run(state, batch);
}

void thread_args(benchmark::internal::Benchmark* b) {
  for (int64_t profile : {0, 2}) {
    for (int64_t threads : {1, 0}) b->Args({profile, threads});
  }
  b->ArgNames({"profile", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}

BENCHMARK(BM_CompressSynthetic)->Apply(thread_args);
BENCHMARK(BM_CompressLineitem)->Apply(thread_args);

}  // namespace
