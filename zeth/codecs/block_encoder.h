// encode_block: a segment of value words into one stored block, the
// strategy's codec wrapped, when it pays, in the profile's secondary codec.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zeth/block_strategy.h"
#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth {

// Compression profile codes: the secondary codec of integer blocks.
inline constexpr uint8_t kProfileSpeed = 0;     // none
inline constexpr uint8_t kProfileBalanced = 1;  // LZ4
inline constexpr uint8_t kProfileArchive = 2;   // zstd level 3
inline constexpr uint8_t kProfileBrotli = 3;    // zstd level 3 as well

// A stored block and the strategy it was actually written with: DeltaDelta
// falls back to BitSlab for fewer than two values and for runs whose
// second-order deltas do not fit its fields. Footers must record `strategy`.
struct EncodedInner {
  std::vector<uint8_t> bytes;
  BlockStrategy strategy;
};

// strategy 1 to 5, profile 0 to 3 (others: Internal error). Fails with the
// errors of the codecs (Dictionary above 65,535 distinct values) and of the
// secondary codec's back end.
Result<EncodedInner> encode_block_reporting(std::span<const u128> values, BlockStrategy strategy,
                                            uint8_t profile);
Result<EncodedInner> encode_block_reporting(std::span<const uint64_t> values, BlockStrategy strategy,
                                            uint8_t profile);

// The bytes of encode_block_reporting.
Result<std::vector<uint8_t>> encode_block(std::span<const u128> values, BlockStrategy strategy, uint8_t profile);
Result<std::vector<uint8_t>> encode_block(std::span<const uint64_t> values, BlockStrategy strategy,
                                          uint8_t profile);

}  // namespace zeth
