// DeltaDelta: second-order deltas in sign-magnitude bit fields (tag 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/codecs/decoded_block.h"
#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth::delta {

inline constexpr uint8_t kTag = 2;
inline constexpr size_t kHeaderSize = 43;

// The block of `values`, or nullopt when they cannot be stored: fewer than two
// values, or a second-order delta of magnitude 2^63 or more (a field has at
// most 63 magnitude bits). Callers then use BitSlab.
std::optional<std::vector<uint8_t>> try_compress(std::span<const u128> values);
std::optional<std::vector<uint8_t>> try_compress(std::span<const uint64_t> values);

// As try_compress, with the reason as an Internal error: "delta encoding
// requires ≥2 values" or "second-order delta exceeds 63 bits".
Result<std::vector<uint8_t>> compress(std::span<const u128> values);
Result<std::vector<uint8_t>> compress(std::span<const uint64_t> values);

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

}  // namespace zeth::delta
