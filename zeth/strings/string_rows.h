// How many rows a String block decodes to, read from the headers of the
// block and of its chunks rather than by decoding it.
#pragma once

#include <cstdint>
#include <optional>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

// The rows a decoder gives for `block` whenever it decodes it. With a
// `member`, as decompress_to_arrow in mode 1 selecting that column_id: a
// cross-column group block counts the rows of its last member of that id
// (a reader that decodes a group once keeps the last of equal ids). Without
// one, as decompress, which takes no group. A chunked block counts the rows
// its chunks' own headers give, not its directory's. Errors where decoding
// fails for certain: a header cut short, an unknown code, a group without
// the member, a group inside a chunk, chunks nested too deep.
Result<uint64_t> block_rows(Bytes block, std::optional<uint16_t> member);

}  // namespace zeth::string_compressor
