// RLE: runs of equal values (tag 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/codecs/decoded_block.h"
#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth::rle {

inline constexpr uint8_t kTag = 1;
inline constexpr size_t kHeaderSize = 6;
inline constexpr size_t kRunSize = 18;
// A run length is a u16.
inline constexpr uint32_t kMaxRun = 65535;

// Never fails.
std::vector<uint8_t> compress(std::span<const u128> values);
std::vector<uint8_t> compress(std::span<const uint64_t> values);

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

}  // namespace zeth::rle
