// decompress_buffer throughput in bytes of decoded Arrow data per second,
// with one thread and with every thread of the pool.
//
// A synthetic batch (seeded) always runs. TPC-H lineitem and the
// nycflights13 flights table run when ZETH_BENCH_LINEITEM and
// ZETH_BENCH_FLIGHTS name Arrow IPC files of them, one record batch each,
// string columns as utf8 (bench/datasets.py makes the tables; write them
// with pyarrow.ipc.new_file and max_chunksize=num_rows).
//
// Each input is compressed once per profile; the first decode is compared
// with the input so that a broken fast path cannot look fast.
//
// Arguments: profile code, then the thread count (0 = every processor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/util/byte_size.h>
#include <tbb/global_control.h>

#include "bench_tables.h"
#include "zeth/writer/vorn_writer.h"
#include "zeth/reader/vorn_reader.h"

namespace {

using bench::arrow_bytes;
using bench::BatchPtr;
using bench::ipc_batch;
using bench::synthetic_batch;


// Decimals read back as (38, 10) with the same numbers: every value of `a`
// rescaled to scale 10 equals `b`'s.
bool same_decimals(const arrow::Decimal128Array& a, const arrow::Decimal128Array& b) {
  const int32_t scale = static_cast<const arrow::Decimal128Type&>(*a.type()).scale();
  if (!b.type()->Equals(*arrow::decimal128(38, 10)) || a.length() != b.length()) return false;
  for (int64_t i = 0; i < a.length(); ++i) {
    auto v = arrow::Decimal128(a.Value(i)).Rescale(scale, 10);
    if (!v.ok() || *v != arrow::Decimal128(b.Value(i))) return false;
  }
  return true;
}

// Every column came back: equal values where the type is kept, the same
// numbers at scale 10 for Decimal128, the same counts for timestamps with a
// time zone (read back without it).
bool same_values(const arrow::RecordBatch& in, const arrow::RecordBatch& out) {
  if (in.num_rows() != out.num_rows() || in.num_columns() != out.num_columns()) return false;
  for (int i = 0; i < in.num_columns(); ++i) {
    auto a = in.column(i);
    auto b = out.GetColumnByName(in.schema()->field(i)->name());
    if (!b) return false;
    if (a->type_id() == arrow::Type::DECIMAL128) {
      if (b->type_id() != arrow::Type::DECIMAL128 ||
          !same_decimals(static_cast<const arrow::Decimal128Array&>(*a), static_cast<const arrow::Decimal128Array&>(*b)))
        return false;
      continue;
    }
    if (a->type()->Equals(*b->type())) {
      if (!a->Equals(*b, arrow::EqualOptions::Defaults().nans_equal(true))) return false;
      continue;
    }
    const auto* fa = dynamic_cast<const arrow::FixedWidthType*>(a->type().get());
    const auto* fb = dynamic_cast<const arrow::FixedWidthType*>(b->type().get());
    if (!fa || !fb || fa->bit_width() != fb->bit_width() || fa->bit_width() % 8 != 0) return false;
    const int64_t w = fa->bit_width() / 8;
    if (std::memcmp(a->data()->buffers[1]->data() + a->offset() * w, b->data()->buffers[1]->data() + b->offset() * w,
                    static_cast<size_t>(a->length() * w)) != 0)
      return false;
  }
  return true;
}

void run(benchmark::State& state, const BatchPtr& batch) {
  if (!batch) {
    state.SkipWithError("no input (set ZETH_BENCH_LINEITEM / ZETH_BENCH_FLIGHTS)");
    return;
  }
  const int threads = state.range(1) == 0 ? static_cast<int>(std::thread::hardware_concurrency())
                                          : static_cast<int>(state.range(1));
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));

  // One buffer per input and profile, made once.
  static std::map<std::pair<const arrow::RecordBatch*, int64_t>, std::vector<uint8_t>> buffers;
  auto& buffer = buffers[{batch.get(), state.range(0)}];
  if (buffer.empty()) {
    zeth::VornWriter writer;
    writer.profile = static_cast<zeth::Profile>(state.range(0));
    auto out = writer.compress(*batch);
    if (!out) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    buffer = std::move(*out);
    auto back = zeth::decompress_buffer(buffer, zeth::Predicate::none(), zeth::kDefaultColumnName);
    if (!back || !same_values(*batch, **back)) {
      buffer.clear();
      state.SkipWithError(back ? "decoded values differ from the input" : back.error().to_string().c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto out = zeth::decompress_buffer(buffer, zeth::Predicate::none(), zeth::kDefaultColumnName);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * arrow_bytes(*batch));
  state.counters["ratio"] = static_cast<double>(arrow_bytes(*batch)) / static_cast<double>(buffer.size());
  state.counters["threads"] = threads;
}



void BM_DecompressSynthetic(benchmark::State& state) {
  static const auto batch = synthetic_batch();
  run(state, batch);
}

void BM_DecompressLineitem(benchmark::State& state) {
  static const auto batch = ipc_batch("ZETH_BENCH_LINEITEM");
  run(state, batch);
}

void BM_DecompressFlights(benchmark::State& state) {
  static const auto batch = ipc_batch("ZETH_BENCH_FLIGHTS");
  run(state, batch);
}

void thread_args(benchmark::internal::Benchmark* b) {
  for (int64_t profile : {0, 1, 2}) {
    for (int64_t threads : {1, 0}) b->Args({profile, threads});
  }
  b->ArgNames({"profile", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

BENCHMARK(BM_DecompressSynthetic)->Apply(thread_args);
BENCHMARK(BM_DecompressLineitem)->Apply(thread_args);
BENCHMARK(BM_DecompressFlights)->Apply(thread_args);

}  // namespace
