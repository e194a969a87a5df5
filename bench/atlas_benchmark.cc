// Footer parsing and writing at 100,000 entries, with a small column list.
#include <benchmark/benchmark.h>

#include <random>

#include "zeth/atlas/atlas.h"

namespace {

// Builds a footer of `entries` block records from a fixed seed (7), so every run serializes
// identical bytes. Offsets step by 4096, z_max is never below z_min, strategies cycle through the
// casts of 1 to 5, and column ids cycle 0 to 15 to match the 16 schema entries added below.
zeth::Atlas make_atlas(size_t entries) {
  std::mt19937_64 rng(7);
  zeth::Atlas a;
  a.blocks.resize(entries);
  for (size_t i = 0; i < entries; ++i) {
    auto& m = a.blocks[i];
    m.offset = i * 4096;
    m.z_min = rng() % 1000;
    m.z_max = m.z_min + rng() % 100000;
    m.strategy = static_cast<zeth::BlockStrategy>(1 + i % 5);
    m.row_count = 65536;
    m.column_id = static_cast<uint16_t>(i % 16);
    m.crc32 = static_cast<uint32_t>(rng());
  }
  for (uint16_t c = 0; c < 16; ++c) {
    a.schema.push_back({"column_" + std::to_string(c), 7, {}, c, c});
  }
  return a;
}

void BM_ReadAtlas(benchmark::State& state) {
  // The footer is written once, outside the timed loop, so only parsing is timed. A failed read or
  // a wrong block count marks the run as an error rather than a fast result.
  auto footer = *zeth::write_atlas(make_atlas(state.range(0)));
  for (auto _ : state) {
    auto a = zeth::read_atlas(footer);
    if (!a || a->blocks.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("bad read");
    benchmark::DoNotOptimize(a);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * footer.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadAtlas)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_WriteAtlas(benchmark::State& state) {
  auto atlas = make_atlas(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(zeth::write_atlas(atlas));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteAtlas)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
