// classify_values: measures a run of value words and names the integer block
// strategy that suits it (never SimdLz4). The segmenter, the writer and the
// ALP encoder act on `strategy`; the other fields record how it was reached.
#pragma once

#include <cstdint>
#include <span>

#include "zeth/block_strategy.h"
#include "zeth/types.h"

namespace zeth {

struct ValueStats {
  // The first value for Rle and DeltaDelta, 0 for Dictionary, the least value
  // for BitSlab.
  u128 base = 0;
  // Shannon entropy of the values' top bytes, divided by 8 (0 to 1).
  double entropy = 0;
  // Distinct values / values (1 / n for a constant run, 0 for no values).
  double distinct_ratio = 0;
  BlockStrategy strategy = BlockStrategy::Rle;
  // BitSlab: whether the width is the 99th-percentile need, the two needs
  // and the width. Fixed for the others: Rle 0,1,1,1; DeltaDelta 0,16,16,16;
  // Dictionary 0,8,8,8.
  uint8_t uses_outliers = 0;
  uint8_t p99_width = 1;
  uint8_t max_width = 1;
  uint8_t width = 1;
};

ValueStats classify_values(std::span<const u128> values);
// The same result as for the values widened to 128 bits.
ValueStats classify_values(std::span<const uint64_t> values);

}  // namespace zeth
