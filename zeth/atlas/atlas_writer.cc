// write_atlas: entries, column list JSON and trailer, as laid out in atlas.h.
#include <fmt/format.h>

#include "zeth/atlas/atlas.h"
#include "zeth/byte_writer.h"

namespace zeth {

// A non-empty schema is serialized and takes precedence over no_columns. An empty schema with
// no_columns writes "[]" and refuses any entries. Otherwise no JSON is written and json_len is 0,
// which reads back as a buffer without a column tree.
Result<std::vector<uint8_t>> write_atlas(const Atlas& atlas) {
  std::string json;
  if (!atlas.schema.empty()) {
    auto text = column_list_to_json(atlas.schema);
    if (!text) return fail(CoreError::internal("schema serialize: " + text.error()));
    json = std::move(*text);
  } else if (atlas.no_columns) {
    ZETH_RETURN_IF(!atlas.blocks.empty(), CoreError::internal("a footer of no columns lists block entries"));
    json = "[]";
  }
  // Every trailer field is a u32: refuse a footer that could not be read back.
  const uint64_t n = atlas.blocks.size();
  // Example: two entries and no JSON give 122 + 0 + 16 = 138.
  const uint64_t footer_len = kBlockMetaSize * n + json.size() + kTrailerSize;
  if (n > UINT32_MAX || json.size() > UINT32_MAX || footer_len > UINT32_MAX) {
    return fail(CoreError::internal(
        fmt::format("footer too large: {} entries, {} bytes of column list", n, json.size())));
  }

  ByteWriter w(footer_len);
  for (const BlockMeta& m : atlas.blocks) {
    w.u64(m.offset);
    w.u128v(m.z_min);
    w.u128v(m.z_max);
    w.u64(m.reserved);
    // The strategy goes in the low byte and u64_only in bit 8, so Rle with u64_only stores 0x0101.
    w.u16(static_cast<uint16_t>((static_cast<uint16_t>(m.strategy) & 0xFF) | (m.u64_only ? 0x100 : 0)));
    w.u32(m.row_count);
    w.u16(m.column_id);
    w.u32(m.crc32);
    w.u8(static_cast<uint8_t>(m.dtype_tag));
  }
  w.bytes({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
  w.u32(static_cast<uint32_t>(json.size()));
  w.u32(static_cast<uint32_t>(n));
  w.u32(static_cast<uint32_t>(footer_len));
  w.u32(kAtlasMagic);
  return std::move(w).finish();
}

// Appends meta as given, with no checks on its fields.
void push_block_meta(std::vector<BlockMeta>& blocks, const BlockMeta& meta) { blocks.push_back(meta); }

}  // namespace zeth
