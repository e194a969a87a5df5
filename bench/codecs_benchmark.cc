// Integer and float block codecs on 65,536-value segments (one segment, the
// unit the writer encodes): decoding into 64-bit words per codec, next to a
// memcpy of the same output bytes, and encoding including classification.
// Items are values; bytes are 8 per value of decoded output.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <random>

#include "zeth/codecs/classifier.h"
#include "zeth/codecs/alp.h"
#include "zeth/codecs/block_encoder.h"
#include "zeth/codecs/block_reader.h"
#include "zeth/codecs/segmenter.h"

namespace {

using zeth::BlockStrategy;

// Every generated vector holds 65,536 values. report multiplies iterations by this, and run_decode
// passes it to the decoder as the value count.
constexpr size_t kValues = 65536;

std::vector<uint64_t> sorted_timestamps() {
  std::mt19937_64 rng(1);
  std::vector<uint64_t> v(kValues);
  uint64_t t = 1700000000000ull;
  for (auto& x : v) {
    x = t;
    // The step is 1000, and about 1 time in 100 it gets 0 to 49 more, so most second differences
    // are zero. For example, deltas of 1000, 1037 and 1000 give second differences of 37 and -37.
    t += 1000 + (rng() % 100 == 0 ? rng() % 50 : 0);  // ms ticks, now and then late
  }
  return v;
}

std::vector<uint64_t> small_range_with_outliers() {
  std::mt19937_64 rng(2);
  std::vector<uint64_t> v(kValues);
  // About 1 value in 100 is a full random 64-bit word. The rest lie in 5000 to 9095, a range 4096
  // wide.
  for (auto& x : v) x = rng() % 100 == 0 ? rng() : 5000 + rng() % 4096;
  return v;
}

std::vector<uint64_t> uniform_width(unsigned width) {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> v(kValues);
  // Values 0 .. 2^w - 2: the escape field never occurs.
  for (auto& x : v) x = (rng() >> (64 - width)) % ((uint64_t{1} << width) - 1);
  // This forces both the minimum and 2^width - 2 into every vector, whatever was drawn. For width
  // 4 these are 0 and 14; for width 1 the modulus is 1, so every value is 0.
  v[0] = 0;
  v[1] = (uint64_t{1} << width) - 2;
  return v;
}

std::vector<uint64_t> low_cardinality_codes() {
  std::mt19937_64 rng(4);
  const uint64_t codes[] = {3, 17, 42, 99, 1000, 1234567, 88, 5};
  std::vector<uint64_t> v(kValues);
  // Eight distinct values are drawn uniformly but spread from 3 to 1234567, so the cardinality is
  // small while the numeric range is wide.
  for (auto& x : v) x = codes[rng() % 8];
  return v;
}

std::vector<uint64_t> constant_runs() {
  std::vector<uint64_t> v(kValues);
  // This gives sixteen runs of 4096 equal values: 0 for indices 0 to 4095, 1 for 4096 to 8191, and
  // so on up to 15.
  for (size_t i = 0; i < kValues; ++i) v[i] = i / 4096;
  return v;
}

std::vector<double> two_decimal_prices() {
  std::mt19937_64 rng(5);
  std::vector<double> v(kValues);
  // Integers 100 to 100099 divided by 100 give prices from 1.00 to 1000.99 with two decimals.
  for (auto& x : v) x = static_cast<double>(100 + rng() % 100000) / 100;
  return v;
}

std::vector<uint64_t> as_words(const std::vector<double>& v) {
  std::vector<uint64_t> out(v.size());
  // bit_cast keeps the exact bit pattern, so the ALP check in run_decode compares bits, not
  // numeric values.
  for (size_t i = 0; i < v.size(); ++i) out[i] = std::bit_cast<uint64_t>(v[i]);
  return out;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
  // Bytes are counted as 8 per decoded value, whatever the encoded block size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValues * 8));
}

// Decodes `block` once and checks it against `expected`, then times it.
void run_decode(benchmark::State& state, const std::vector<uint8_t>& block, const std::vector<uint64_t>& expected) {
  auto check = zeth::decode_block_u64(block, kValues);
  // A decode failure or any differing value skips the benchmark before timing, so a wrong block
  // never reports a speed.
  if (!check || check->values != expected) {
    state.SkipWithError("decoded values differ");
    return;
  }
  for (auto _ : state) {
    auto r = zeth::decode_block_u64(block, kValues);
    benchmark::DoNotOptimize(r->values.data());
  }
  report(state);
  // The encoded size is reported beside the timing, so it can be compared with the 524,288 decoded
  // bytes.
  state.counters["block_bytes"] = static_cast<double>(block.size());
}

void decode_strategy(benchmark::State& state, const std::vector<uint64_t>& values, BlockStrategy s) {
  // The third argument is 0 here; BM_DecodeBitSlabUnderProfile passes 1 and 2 instead.
  const auto block = *zeth::encode_block(values, s, 0);
  run_decode(state, block, values);
}

void BM_Memcpy(benchmark::State& state) {
  const auto src = sorted_timestamps();
  std::vector<uint64_t> dst(kValues);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kValues * 8);
    benchmark::DoNotOptimize(dst.data());
    // ClobberMemory makes the copied bytes count as observed, so the copy cannot be dropped as
    // dead stores.
    benchmark::ClobberMemory();
  }
  report(state);
}
BENCHMARK(BM_Memcpy);

// memcpy into a fresh vector, the way every decoder returns its values.
void BM_MemcpyNewVector(benchmark::State& state) {
  const auto src = sorted_timestamps();
  for (auto _ : state) {
    std::vector<uint64_t> dst(src);
    benchmark::DoNotOptimize(dst.data());
  }
  report(state);
}
BENCHMARK(BM_MemcpyNewVector);

void BM_DecodeBitSlab(benchmark::State& state) {
  decode_strategy(state, uniform_width(static_cast<unsigned>(state.range(0))), BlockStrategy::BitSlab);
}
BENCHMARK(BM_DecodeBitSlab)->Arg(1)->Arg(4)->Arg(8)->Arg(13)->Arg(16)->Arg(24)->Arg(32)->Arg(48)->Arg(63);

void BM_DecodeBitSlabOutliers(benchmark::State& state) {
  decode_strategy(state, small_range_with_outliers(), BlockStrategy::BitSlab);
}
BENCHMARK(BM_DecodeBitSlabOutliers);

void BM_DecodeDeltaDelta(benchmark::State& state) {
  decode_strategy(state, sorted_timestamps(), BlockStrategy::DeltaDelta);
}
BENCHMARK(BM_DecodeDeltaDelta);

void BM_DecodeRle(benchmark::State& state) { decode_strategy(state, constant_runs(), BlockStrategy::Rle); }
BENCHMARK(BM_DecodeRle);

void BM_DecodeDictionary(benchmark::State& state) {
  decode_strategy(state, low_cardinality_codes(), BlockStrategy::Dictionary);
}
BENCHMARK(BM_DecodeDictionary);

void BM_DecodeLz4Values(benchmark::State& state) {
  decode_strategy(state, low_cardinality_codes(), BlockStrategy::SimdLz4);
}
BENCHMARK(BM_DecodeLz4Values);

void BM_DecodeAlp(benchmark::State& state) {
  const auto prices = two_decimal_prices();
  // The ALP block is decoded through the same decode_block_u64 path, and its output is compared
  // with the prices' raw bits.
  const auto block = **zeth::alp::compress(prices, false);
  run_decode(state, block, as_words(prices));
}
BENCHMARK(BM_DecodeAlp);

void BM_DecodeBitSlabUnderProfile(benchmark::State& state) {
  const auto values = small_range_with_outliers();
  const auto block = *zeth::encode_block(values, BlockStrategy::BitSlab, static_cast<uint8_t>(state.range(0)));
  run_decode(state, block, values);
}
BENCHMARK(BM_DecodeBitSlabUnderProfile)->Arg(1)->Arg(2);

// The 128-bit path, for Decimal128 columns.
void BM_DecodeBitSlab128(benchmark::State& state) {
  const auto values = uniform_width(16);
  const auto block = *zeth::encode_block(values, BlockStrategy::BitSlab, 0);
  for (auto _ : state) {
    // This uses decode_block rather than decode_block_u64 and, unlike run_decode, runs no
    // correctness check before timing.
    auto r = zeth::decode_block(block, kValues);
    benchmark::DoNotOptimize(r->values.data());
  }
  report(state);
}
BENCHMARK(BM_DecodeBitSlab128);

// Encoding as the writer does it: segment (classifying probes), then encode.
void encode_auto(benchmark::State& state, const std::vector<uint64_t>& values) {
  for (auto _ : state) {
    // Segmentation runs inside the timed loop, so the cost of classifying probes is counted along
    // with encoding.
    const auto segments = zeth::segment_values(values, 0);
    for (const auto& s : segments) {
      // Each segment covers [start, end) of the input and is encoded with the strategy the
      // segmenter chose for it.
      auto block = zeth::encode_block(std::span(values).subspan(s.start, s.end - s.start), s.strategy, 0);
      benchmark::DoNotOptimize(block->data());
    }
  }
  report(state);
}

void BM_EncodeAutoTimestamps(benchmark::State& state) { encode_auto(state, sorted_timestamps()); }
BENCHMARK(BM_EncodeAutoTimestamps);
void BM_EncodeAutoOutliers(benchmark::State& state) { encode_auto(state, small_range_with_outliers()); }
BENCHMARK(BM_EncodeAutoOutliers);
void BM_EncodeAutoCodes(benchmark::State& state) { encode_auto(state, low_cardinality_codes()); }
BENCHMARK(BM_EncodeAutoCodes);
void BM_EncodeAutoRuns(benchmark::State& state) { encode_auto(state, constant_runs()); }
BENCHMARK(BM_EncodeAutoRuns);

void BM_EncodeAlp(benchmark::State& state) {
  const auto prices = two_decimal_prices();
  for (auto _ : state) {
    auto block = zeth::alp::compress(prices, false);
    benchmark::DoNotOptimize(block->value().data());
  }
  report(state);
}
BENCHMARK(BM_EncodeAlp);

// A whole segment classified (the ALP encoder classifies all its mantissas).
void BM_ClassifySegment(benchmark::State& state) {
  const auto values = small_range_with_outliers();
  // Only classification is timed here; nothing is encoded.
  for (auto _ : state) benchmark::DoNotOptimize(zeth::classify_values(values));
  report(state);
}
BENCHMARK(BM_ClassifySegment);

}  // namespace
