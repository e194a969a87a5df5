// LZ4 block format through liblz4, in the framing the blocks store:
// a u32 uncompressed length in front of one LZ4 block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::lz4 {

// u32 raw length, then one LZ4 block of `raw`. Internal error only when the
// input is beyond what LZ4 can take (about 2 GiB).
Result<std::vector<uint8_t>> compress_prefixed(Bytes raw);

// Reads the u32 length, then decodes the LZ4 block after it into exactly that
// many bytes. Fails with Lz4 when the payload is shorter than 4 bytes, when
// the declared length exceeds `max_out` or what the block could expand to
// (about 255 times its length), or when the block is malformed or decodes to
// another length.
Result<std::vector<uint8_t>> decompress_prefixed(Bytes payload, size_t max_out);

// One LZ4 block into exactly `raw_len` bytes, with the checks above.
Result<std::vector<uint8_t>> decompress_block(Bytes block, size_t raw_len);

// decompress_prefixed in two steps, for a caller that brings its own
// output: the declared length, checked as decompress_prefixed checks it
// (the same errors), then the block decoded into `out`, which holds exactly
// that many bytes.
Result<uint32_t> prefixed_length(Bytes payload, size_t max_out);
Status decompress_prefixed_into(Bytes payload, std::span<uint8_t> out);

// The first min(n, declared length) bytes of what decompress_prefixed gives,
// decoding no further than them: the declared length is checked as there,
// and a block that ends before those bytes are out fails with Lz4. Bytes
// after them are not looked at, so a fault there goes unnoticed.
Result<std::vector<uint8_t>> decompress_prefix(Bytes payload, size_t n, size_t max_out);

}  // namespace zeth::lz4
