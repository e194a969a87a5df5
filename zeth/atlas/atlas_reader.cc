// read_atlas: parses what write_atlas appends. All size arithmetic is done in
// 64 bits: with 32-bit wrap-around a crafted trailer could pass the checks
// and send the entry loop past the buffer.
#include <fmt/format.h>

#include "zeth/atlas/atlas.h"

namespace zeth {

namespace {

// Decodes one entry at the offsets listed in atlas.h. The caller has already checked the mask's
// low byte. Of the high byte only bit 8 (0x100, u64_only) is kept; any other bits are dropped. A
// dtype byte that names no tag becomes UInt64, so writing the result back stores UInt64's byte in
// its place.
BlockMeta parse_entry(const uint8_t* p, uint16_t mask) {
  BlockMeta m;
  m.offset = load_u64_le(p);
  m.z_min = load_u128_le(p + 8);
  m.z_max = load_u128_le(p + 24);
  m.reserved = load_u64_le(p + 40);
  m.strategy = static_cast<BlockStrategy>(mask & 0xFF);
  m.u64_only = (mask & 0x100) != 0;
  m.row_count = load_u32_le(p + 50);
  m.column_id = load_u16_le(p + 54);
  m.crc32 = load_u32_le(p + 56);
  m.dtype_tag = dtype_or_uint64(p[60]);
  return m;
}

}  // namespace

// Does no checks, so it is valid only on a buffer that read_atlas accepted. Example: 4 payload
// bytes and one entry make an 81-byte buffer whose footer_length is 77, so the footer starts at 4.
size_t footer_start(Bytes buffer) {
  return buffer.size() - load_u32_le(buffer.data() + buffer.size() - 8);
}

Result<Atlas> read_atlas(Bytes buffer) {
  const uint64_t len = buffer.size();
  if (len < kTrailerSize) return fail(CoreError::invalid_file("file too small for vorn footer"));
  const uint8_t* end = buffer.data() + len;
  const uint32_t magic = load_u32_le(end - 4);
  if (magic != kAtlasMagic) {
    return fail(CoreError::invalid_file(
        fmt::format("bad magic: expected {:#010x}, got {:#010x}", kAtlasMagic, magic)));
  }
  const uint64_t footer_len = load_u32_le(end - 8);
  // Both bounds are checked before the footer pointer is formed, which keeps it inside the buffer.
  if (footer_len > len) return fail(CoreError::invalid_file("footer_length exceeds file size"));
  if (footer_len < kTrailerSize) {
    return fail(CoreError::invalid_file(
        fmt::format("footer_length {} is smaller than the {}-byte trailer", footer_len, kTrailerSize)));
  }
  const uint64_t num_blocks = load_u32_le(end - 12);
  const uint64_t json_len = load_u32_le(end - 16);
  const uint8_t* footer = end - footer_len;

  // Example: a num_blocks of 70409299 needs 4294967539 bytes here and is refused; taken modulo
  // 2^32 it would come to 15 and fit.
  const uint64_t entries_len = kBlockMetaSize * num_blocks;
  if (entries_len > footer_len) {
    return fail(CoreError::invalid_file(fmt::format(
        "{} block entries do not fit in a footer of {} bytes", num_blocks, footer_len)));
  }

  Atlas atlas;
  atlas.blocks.reserve(num_blocks);
  for (uint64_t i = 0; i < num_blocks; ++i) {
    const uint8_t* p = footer + kBlockMetaSize * i;
    const uint16_t mask = load_u16_le(p + 48);
    if (!is_block_strategy_code(mask & 0xFF)) {
      return fail(CoreError::invalid_file(fmt::format("unknown strategy mask: {:#06x}", mask)));
    }
    atlas.blocks.push_back(parse_entry(p, mask));
  }

  if (json_len > 0) {
    // Example: one entry and a json_len of 0xFFFFFFF0 sum to 4294967341, which is over a footer of
    // 77; in 32 bits the sum would wrap to 45.
    if (entries_len + json_len > footer_len) {
      return fail(CoreError::invalid_file(fmt::format(
          "column list of {} bytes runs past the footer of {} bytes", json_len, footer_len)));
    }
    std::string_view text(reinterpret_cast<const char*>(footer + entries_len), json_len);
    // Names are text: a column list that is not UTF-8 is a damaged file,
    // told apart here from JSON that does not parse.
    if (!json::is_unicode_text(text)) return fail(CoreError::invalid_file("column list is not valid UTF-8"));
    auto columns = column_list_from_json(text);
    // A list that is UTF-8 but does not parse is reported as Internal, not InvalidFile.
    if (!columns) return fail(CoreError::internal("schema deserialize: " + columns.error()));
    atlas.schema = std::move(*columns);
    // Only an empty list with no entries marks a table of no columns. An empty list beside entries
    // leaves the buffer read as a single column.
    atlas.no_columns = atlas.schema.empty() && atlas.blocks.empty();
  }
  return atlas;
}

}  // namespace zeth
