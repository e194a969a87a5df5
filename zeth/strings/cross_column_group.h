// Cross-column group block: several string or binary columns of one batch
// stored as one String block, so that values repeated across the columns
// share one dictionary, FSST table or compressed stream. Little-endian.
//   off      size     field
//   0        1        tag, 6
//   1        1        sub_strategy, 14
//   2        4        total rows of all members (written, not read)
//   6        1        member count m
//   7        2m       the members' column_ids, in member order
//   7 + 2m   4m       the members' row counts, in member order
//   7 + 6m   4        length b of the inner block
//   11 + 6m  b        inner block: one String block (string_block.h, any code but
//                     14) of every member's rows, member after member
// Member i is the slice of the inner rows after those of members 0..i-1.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/strings/string_decoder.h"
#include "zeth/dtype.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

inline constexpr size_t kMaxGroupMembers = 255;  // the member count is one byte

struct GroupMember {
  uint16_t column_id;
  std::shared_ptr<arrow::Array> array;  // Utf8, LargeUtf8, Binary or LargeBinary
};

struct GroupMemberArray {
  uint16_t column_id;
  std::shared_ptr<arrow::Array> array;  // a slice sharing the buffers of the decoded rows
};

// One group block of the members' rows under the back-end codec (see
// compress_strings). Internal for an empty list, for more than 255 members,
// and for counts that do not fit their u32 fields.
Result<std::vector<uint8_t>> compress_cross_column_group(std::span<const GroupMember> members, uint8_t codec);

// The bytes the group block at the start of `block` takes (its header, the
// member lists and the inner block), or nullopt when `block` is not a group
// block or is too short to hold all of them. Nothing is decoded.
std::optional<size_t> group_block_size(Bytes block);

// The members in order, each as an array of `dtype`'s string type.
Result<std::vector<GroupMemberArray>> decompress_cross_column_group(Bytes block, DtypeTag dtype,
                                                                   const DecodeLimits& limits = {});

}  // namespace zeth::string_compressor
