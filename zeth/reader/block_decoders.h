// The block decoders the reader calls, in one place: integer and float
// blocks through the block reader, string blocks through the string codec.
// Each takes the bytes from the block's first byte to the end of the buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/dtype.h"
#include "zeth/error.h"
#include "zeth/group_block.h"
#include "zeth/types.h"

namespace zeth::reader {

// Low 64 bits of every value word; a block declaring more than max_values
// values is refused before anything is allocated.
Result<std::vector<uint64_t>> decode_words(Bytes block, size_t max_values);
// Whole 128-bit words (Decimal128).
Result<std::vector<u128>> decode_decimal_words(Bytes block, size_t max_values);

// A string block as an Arrow array (Utf8, or LargeUtf8 for that tag); of a
// group block, the member with `column_id`. The block may hold at most
// max_rows rows (for a group block: the rows of all its members).
Result<std::shared_ptr<arrow::Array>> decode_string_member(Bytes block, DtypeTag tag, uint16_t column_id,
                                                           size_t max_rows);

struct GroupMember {
  uint16_t column_id;
  std::shared_ptr<arrow::Array> array;
};
// Every member of a cross-column group block, in member order; the block
// may hold at most max_rows rows in all.
Result<std::vector<GroupMember>> decode_group_members(Bytes block, DtypeTag tag, uint64_t max_rows);

}  // namespace zeth::reader
