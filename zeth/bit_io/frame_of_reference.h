// Frame of reference with outliers: every value is stored as its distance
// from the run's least value (the base) in a fixed number of bits; a value
// whose distance does not fit is replaced in the stream by the escape field
// (all `width` bits set) and stored whole in the outlier map.
//
// Outlier map, little-endian:
//   off  size  field
//   0    4     outlier_count (u32)
//   4    16*k  the outliers in stream order, each u64 low half then u64 high half
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"
#include "zeth/types.h"
#include "zeth/value_sink.h"

namespace zeth::bit_io {

// How a run's values fit a frame of reference. A value's bit need is the bit
// length of its distance from `base`, at least 1. `width` is `max_width`
// unless the 99th-percentile need is more than 32 bits below it; then it is
// `p99_width` and the values above it become outliers. Capped at 64.
struct WidthChoice {
  u128 base = 0;
  uint8_t p99_width = 1;
  uint8_t max_width = 1;
  uint8_t width = 1;
  bool uses_outliers = false;
};

// No values: width 1, base 0.
WidthChoice choose_width(std::span<const u128> values);
WidthChoice choose_width(std::span<const uint64_t> values);
// With the least value already known. Requires values not empty.
WidthChoice choose_width(std::span<const u128> values, u128 least);
WidthChoice choose_width(std::span<const uint64_t> values, uint64_t least);

// (width, base) of choose_width.
std::pair<uint8_t, u128> frame_of_reference_width(std::span<const u128> values);

struct PackedValues {
  std::vector<uint8_t> stream;
  std::vector<u128> outliers;
  uint8_t width = 1;
  u128 base = 0;
};

PackedValues pack_with_outliers(std::span<const u128> values);

// Appends the bit stream of `values` at `width` around `base` to `out` and
// their outliers to `outliers`; the encoders' form of pack_with_outliers.
// Requires width 1 to 64 and base <= every value.
void pack_into(std::vector<uint8_t>& out, std::span<const u128> values, unsigned width, u128 base,
               std::vector<u128>& outliers);
void pack_into(std::vector<uint8_t>& out, std::span<const uint64_t> values, unsigned width, uint64_t base,
               std::vector<u128>& outliers);

std::vector<uint8_t> write_outlier_map(std::span<const u128> outliers);
void append_outlier_map(std::vector<uint8_t>& out, std::span<const u128> outliers);

// Decodes up to `count` fields of `stream` (fewer when the stream ends
// first), replacing each escape field by the next outlier of the map.
// Requires width 1 to 64. Fails with InvalidFile "outlier map reader: slice
// too short" when the map has no count, and "outlier map exhausted
// prematurely" when an escape field has no record left. Word is u128, or
// uint64_t for the low halves only.
template <class Word>
Result<std::vector<Word>> unpack_with_outliers(Bytes stream, Bytes outlier_map, unsigned width, u128 base,
                                               size_t count);
// The same values into `out`.
template <class Word>
Status unpack_with_outliers_into(Bytes stream, Bytes outlier_map, unsigned width, u128 base, size_t count,
                                 ValueSink<Word>& out);

}  // namespace zeth::bit_io
