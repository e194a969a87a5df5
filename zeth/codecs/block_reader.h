// decode_block: one stored integer or float block back into value words.
// The block's own header decides how: byte 1 names the secondary codec to
// undo, byte 0 the codec of the inner block. String blocks (tag 6) belong to
// the string codec and are refused here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/codecs/decoded_block.h"
#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth {

// Block tags (byte 0 of every block).
inline constexpr uint8_t kTagRle = 1;
inline constexpr uint8_t kTagDeltaDelta = 2;
inline constexpr uint8_t kTagDictionary = 3;
inline constexpr uint8_t kTagBitSlab = 4;
inline constexpr uint8_t kTagLz4 = 5;
inline constexpr uint8_t kTagString = 6;
inline constexpr uint8_t kTagAlp = 9;

// Secondary codecs (byte 1 of every block but a string block).
inline constexpr uint8_t kCodecNone = 0;
inline constexpr uint8_t kCodecLz4 = 1;
inline constexpr uint8_t kCodecZstd = 2;
inline constexpr uint8_t kCodecBrotli = 3;

// `block` runs from the block's first byte to the end of the available data.
// `max_values` is a ceiling on the values the block may produce (the footer's
// row count, or a generous bound): a block that declares more fails, and a
// secondary codec's output is cut off, as an error, once it passes the most
// bytes that many values can take. `consumed` is the stored block's length:
// 6 + payload_len when a secondary codec wraps it.
Result<DecodedBlock<u128>> decode_block(Bytes block, size_t max_values);
// The low 64 bits of every value (every column but Decimal128).
Result<DecodedBlock<uint64_t>> decode_block_u64(Bytes block, size_t max_values);
// The same values into `out`, with what ValueSink promises; returns the
// stored block's length.
Result<size_t> decode_block_into(Bytes block, size_t max_values, ValueSink<u128>& out);
Result<size_t> decode_block_into(Bytes block, size_t max_values, ValueSink<uint64_t>& out);

// An inner block (byte 1 is ignored) by its tag.
Result<DecodedBlock<u128>> decode_inner_block(Bytes inner, size_t max_values);
Result<DecodedBlock<uint64_t>> decode_inner_block_u64(Bytes inner, size_t max_values);

// A stored block's secondary codec and the bytes it wraps: the whole block
// (tag and codec byte included) for codec 0, the compressed payload for the
// others. The errors of decode_block for a block shorter than its header, an
// unknown codec and a payload that runs past the end.
struct StoredBlock {
  uint8_t codec = kCodecNone;
  Bytes bytes;
};
Result<StoredBlock> split_stored_block(Bytes block);

// The inner block after its first two bytes, decompressed from the payload
// of codec 1 (LZ4), 2 (zstd) or 3 (Brotli), at most `limit` bytes; the errors
// of decode_block. With a `prefix`, only the first `prefix` bytes of it
// (fewer when it is shorter), decompressing no further and failing only on
// what is read.
Result<std::vector<uint8_t>> undo_secondary_codec(uint8_t codec, Bytes payload, size_t limit,
                                                  std::optional<size_t> prefix = std::nullopt);

// The most bytes an inner block of `max_values` values can take as our
// encoders write them (an ALP block with every value an exception and a
// BitSlab mantissa block of 64-bit outliers stays below 40 bytes per value).
size_t inner_size_limit(size_t max_values);

}  // namespace zeth
