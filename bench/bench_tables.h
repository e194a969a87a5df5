// Input tables shared by the writer and reader benchmarks.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/ipc/reader.h>
#include <arrow/util/byte_size.h>

namespace bench {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// Bytes of the batch's Arrow buffers: what the throughputs count.
inline int64_t arrow_bytes(const arrow::RecordBatch& batch) {
  int64_t total = 0;
  for (const auto& c : batch.columns()) total += arrow::util::TotalBufferSize(*c);
  return total;
}

// Two million seeded rows: rising keys, random 64-bit noise, two-decimal
// prices, small quantities, rising millisecond timestamps, a few codes.
inline BatchPtr synthetic_batch() {
  constexpr int64_t kRows = 2'000'000;
  std::mt19937_64 rng(42);
  arrow::Int64Builder keys, noise;
  arrow::DoubleBuilder prices;
  arrow::Int32Builder quantities;
  arrow::TimestampBuilder times(arrow::timestamp(arrow::TimeUnit::MILLI), arrow::default_memory_pool());
  arrow::StringBuilder codes;
  static const char* kCodes[] = {"AIR", "MAIL", "SHIP", "TRUCK", "RAIL", "FOB", "REG AIR"};
  int64_t key = 1, t = 1'700'000'000'000;
  for (int64_t i = 0; i < kRows; ++i) {
    key += 1 + static_cast<int64_t>(rng() % 4);
    t += static_cast<int64_t>(rng() % 1000);
    (void)keys.Append(key);
    (void)noise.Append(static_cast<int64_t>(rng()));
    (void)prices.Append(static_cast<double>(rng() % 10'000'000) / 100.0);
    (void)quantities.Append(static_cast<int32_t>(1 + rng() % 50));
    (void)times.Append(t);
    (void)codes.Append(kCodes[rng() % 7]);
  }
  auto schema = arrow::schema({arrow::field("key", arrow::int64()), arrow::field("noise", arrow::int64()),
                               arrow::field("price", arrow::float64()), arrow::field("qty", arrow::int32()),
                               arrow::field("time", arrow::timestamp(arrow::TimeUnit::MILLI)),
                               arrow::field("code", arrow::utf8())});
  return arrow::RecordBatch::Make(schema, kRows,
                                  {*keys.Finish(), *noise.Finish(), *prices.Finish(), *quantities.Finish(),
                                   *times.Finish(), *codes.Finish()});
}

// The one record batch of the Arrow IPC file at `path`, or null.
inline BatchPtr ipc_file_batch(const char* path) {
  auto file = arrow::io::ReadableFile::Open(path);
  if (!file.ok()) return nullptr;
  auto reader = arrow::ipc::RecordBatchFileReader::Open(*file);
  if (!reader.ok() || (*reader)->num_record_batches() != 1) return nullptr;
  auto batch = (*reader)->ReadRecordBatch(0);
  return batch.ok() ? *batch : nullptr;
}

// The one record batch of the Arrow IPC file the environment variable
// `env` names, or null when it is unset or the file is not such a file.
inline BatchPtr ipc_batch(const char* env) {
  const char* path = std::getenv(env);
  return path == nullptr ? nullptr : ipc_file_batch(path);
}

}  // namespace bench
