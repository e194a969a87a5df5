// BitSlab: frame-of-reference bit packing with outliers (tag 4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/codecs/decoded_block.h"
#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth::bit_slab {

inline constexpr uint8_t kTag = 4;
inline constexpr size_t kHeaderSize = 27;

// Requires at most 2^32 - 1 values. Never fails.
std::vector<uint8_t> compress(std::span<const u128> values);
std::vector<uint8_t> compress(std::span<const uint64_t> values);

// With the frame already chosen (by classify_values, say). Requires width 1
// to 64 and base <= every value.
std::vector<uint8_t> compress_with_frame(std::span<const uint64_t> values, uint8_t width, uint64_t base);

// Decodes a block from its tag on; bytes after the block are ignored.
template <class Word>
Result<DecodedBlock<Word>> decompress(Bytes block, size_t max_values);
// The same values into `out`; returns the block's length.
template <class Word>
Result<size_t> decompress_into(Bytes block, size_t max_values, ValueSink<Word>& out);

extern template Result<DecodedBlock<u128>> decompress<u128>(Bytes, size_t);
extern template Result<DecodedBlock<uint64_t>> decompress<uint64_t>(Bytes, size_t);
extern template Result<size_t> decompress_into<u128>(Bytes, size_t, ValueSink<u128>&);
extern template Result<size_t> decompress_into<uint64_t>(Bytes, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::bit_slab
