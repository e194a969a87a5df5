// segment_values: cuts a column of 64-bit value words into segments of at
// most 65,536 values, each with one block strategy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zeth/block_strategy.h"

namespace zeth {

// Rows [start, end) of a column and the strategy chosen for them.
struct Segment {
  uint64_t start = 0;
  uint64_t end = 0;
  BlockStrategy strategy = BlockStrategy::Rle;

  bool operator==(const Segment&) const = default;
};

inline constexpr uint64_t kMaxSegmentValues = 65536;

// forced_strategy 1 to 5: fixed 65,536-value segments with that strategy.
// 0 (auto): segments grown by classifying 1,024-value probes, cut where a
// probe's strategy differs from the segment's first probe. The segments are
// in order and cover every value exactly once; no values, no segments.
std::vector<Segment> segment_values(std::span<const uint64_t> values, uint16_t forced_strategy);

}  // namespace zeth
