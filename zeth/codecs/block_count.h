// How many values a stored integer or float block decodes to, read from the
// block's own header rather than by decoding it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth {

// The number of values decode_block gives for `block` (from its first byte
// to the end of the available data) whenever it decodes: the count of the
// inner block's header, or for an RLE block the sum of its run lengths.
// Under a secondary codec only the first bytes of the inner block are
// decompressed (all of it for RLE, at most inner_size_limit(max_values)
// bytes, as decode_block allows). Nothing is allocated by a count the block
// declares. Errors are decode_block's for what is read: a header cut short,
// an unknown tag or codec, a string block, a payload that fails to
// decompress.
Result<uint64_t> block_value_count(Bytes block, size_t max_values);

}  // namespace zeth
