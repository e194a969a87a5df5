// The Atlas: the footer of every buffer and .vorn file.
//
// Buffer layout, little-endian:
//   payloads     blocks back to back
//   entries      61 bytes per block, in file order
//   column list  compact JSON array of ColumnDescriptor (json_len bytes; none
//                when empty, but "[]" for a table of no columns)
//   trailer      u32 json_len, u32 num_blocks, u32 footer_length, u32 magic "2NRV"
//
// footer_length = 61 * num_blocks + json_len + 16 and counts from the first
// entry byte to the end of the buffer.
//
// One entry:
//   off  size  field
//   0    8     offset of the block (group members share the group's offset)
//   8    16    z_min  (u128, low half first)
//   24   16    z_max  (u128, low half first)
//   40   8     reserved, written 0, carried unchanged
//   48   2     strategy mask: low byte BlockStrategy 1..5, bit 8 u64_only
//   50   4     row_count
//   54   2     column_id
//   56   4     crc32 of the block's stored bytes (not checked on read)
//   60   1     dtype_tag
// A block's length is not stored: it runs to the next higher offset or to
// the footer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zeth/block_strategy.h"
#include "zeth/byte_cursor.h"
#include "zeth/dtype.h"
#include "zeth/error.h"
#include "zeth/json/value.h"
#include "zeth/types.h"

namespace zeth {

inline constexpr uint32_t kAtlasMagic = 0x56524E32;  // "2NRV" in file byte order
inline constexpr size_t kBlockMetaSize = 61;
inline constexpr size_t kTrailerSize = 16;
inline constexpr uint16_t kInnerNodeColumnId = 65535;

struct BlockMeta {
  uint64_t offset = 0;
  u128 z_min = 0;
  u128 z_max = 0;
  uint64_t reserved = 0;
  BlockStrategy strategy = BlockStrategy::BitSlab;
  bool u64_only = false;
  uint32_t row_count = 0;
  uint16_t column_id = 0;
  uint32_t crc32 = 0;
  DtypeTag dtype_tag = DtypeTag::UInt64;

  bool operator==(const BlockMeta&) const = default;
};

struct ColumnDescriptor {
  std::string name;
  // The stored byte; one that names no DtypeTag is kept as it is and read as
  // UInt64 (a leaf) where it is used.
  uint8_t dtype_tag = 0;
  std::vector<ColumnDescriptor> children;
  uint16_t column_id = 0;
  std::optional<uint32_t> field_id;

  DtypeTag dtype() const { return dtype_or_uint64(dtype_tag); }
  bool operator==(const ColumnDescriptor&) const = default;
};

struct Atlas {
  std::vector<BlockMeta> blocks;
  std::vector<ColumnDescriptor> schema;
  // A table of no columns (and so of no rows): no entries and an empty
  // column list that the footer stores as "[]". A footer without a column
  // list (json_len 0) is a buffer without a column tree, read as one column
  // whatever its entries; so is an empty list beside entries, as it always
  // was. read_atlas sets it, write_atlas writes "[]" for it (with no entries).
  bool no_columns = false;

  bool operator==(const Atlas&) const = default;
};

// Whether the buffer describes its columns: a column tree, or a table of no
// columns. One that does not is read as a single column.
inline bool has_column_tree(const Atlas& atlas) { return !atlas.schema.empty() || atlas.no_columns; }

// The footer bytes for `atlas`; the caller appends them after the payloads.
Result<std::vector<uint8_t>> write_atlas(const Atlas& atlas);

// Parses the footer at the end of a whole buffer. Returns the whole Atlas or
// the first error, never a partial result.
Result<Atlas> read_atlas(Bytes buffer);

// Where the footer starts in a buffer whose footer read_atlas accepted.
size_t footer_start(Bytes buffer);

void push_block_meta(std::vector<BlockMeta>& blocks, const BlockMeta& meta);

// The column list's JSON form (compact; keys in declaration order, field_id
// only when present) and its reader.
json::JResult<std::string> column_list_to_json(const std::vector<ColumnDescriptor>& columns);
json::JResult<std::vector<ColumnDescriptor>> column_list_from_json(std::string_view text);
json::JResult<ColumnDescriptor> column_descriptor_from_json(const json::Value& v);

}  // namespace zeth
