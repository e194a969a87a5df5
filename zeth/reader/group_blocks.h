// Cross-column group blocks reached by the footer entries of one read.
//
// The writer gives every member of a group an entry at the group block's
// one offset, and merge_buffers keeps them sharing one copy. Buffers merged
// by earlier releases hold a copy of the block per member entry, each
// member's entry at an offset of its own, over bytes equal to its fellow
// members' copies. Here the copies of equal bytes are one group: it is
// decoded once, and the entries at every copy take their members from that
// one decode.
//
// A group decodes within the rows of every footer entry at any of its
// copies, entries outside the read included. Each entry sits at one offset
// and each offset in one group, so the groups of a read together decode no
// more rows than the footer's entries declare, however a footer points at
// copies; and an entry whose member holds other rows than its row_count is
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/atlas/atlas.h"
#include "zeth/byte_cursor.h"
#include "zeth/dtype.h"
#include "zeth/error.h"

namespace zeth::reader {

// One group block, with all its copies.
struct GroupBlock {
  DtypeTag tag = DtypeTag::Utf8;  // the dtype it is decoded as
  uint64_t rows = 0;              // the ceiling: rows of every footer entry at its copies
  std::vector<uint64_t> offsets;  // its copies, ascending
};

// The group blocks that the entries (footer indices) point at, ordered by
// their first copy. An offset is a copy when the buffer has room there for
// the two bytes that open a group block; copies are equal when their whole
// blocks fit in the buffer and match byte for byte. A group takes in every
// copy of its bytes in the buffer, read or not, and the rows of every entry
// at them. It is decoded as `tag` when given, else as the dtype of the last
// of `entries` at any of its copies.
std::vector<GroupBlock> find_group_blocks(Bytes buffer, std::span<const BlockMeta> blocks,
                                          std::span<const size_t> entries,
                                          std::optional<DtypeTag> tag = std::nullopt);

using GroupMembers = std::unordered_map<uint16_t, std::shared_ptr<arrow::Array>>;

// The members of the group blocks of one read, by the offsets of the copies.
class GroupArrays {
 public:
  GroupArrays() = default;
  GroupArrays(Bytes buffer, std::vector<GroupBlock> groups);

  // Every group not decoded yet, in parallel; the first failing group in
  // list order is the error.
  Status decode_all();

  // The group whose copy starts at `offset`, decoded now unless it was
  // already; false when no group starts there.
  Result<bool> decode_at(uint64_t offset);

  // The array of entry `index`'s member, taken from its group (decoded
  // already): nullptr when no group starts at the entry's offset; InvalidFile
  // when the group has no member of the entry's column_id, or when the
  // member's rows differ from the entry's row_count.
  Result<std::shared_ptr<arrow::Array>> member(std::span<const BlockMeta> blocks, size_t index) const;

  // Drops the decoded arrays.
  void clear();

 private:
  Status decode(size_t group);

  Bytes buffer_;
  std::vector<GroupBlock> groups_;
  std::vector<std::shared_ptr<const GroupMembers>> decoded_;  // per group, null until decoded
  std::unordered_map<uint64_t, size_t> group_at_;              // copy offset -> group
};

}  // namespace zeth::reader
