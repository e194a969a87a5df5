// Where each inner block keeps its count (all little-endian u32):
//   RLE         run_count at 2, then 18-byte runs whose u16 lengths add up
//   DeltaDelta, Dictionary, LZ4 values, ALP   count at 2
//   BitSlab     count at 3
// Every decoder yields exactly that many values or fails.
#include "zeth/codecs/block_count.h"

#include <vector>

#include <fmt/format.h>

#include "zeth/codecs/block_reader.h"
#include "zeth/codecs/rle.h"
#include "zeth/guard.h"

namespace zeth {

namespace {

// The inner bytes a count is read from: up to the end of BitSlab's count.
constexpr size_t kCountedPrefix = 7;

Result<uint64_t> run_lengths(Bytes inner) {
  ByteCursor cur(inner);
  ZETH_TRY(cur.skip(2));
  ZETH_ASSIGN_OR_RETURN(const uint32_t runs, cur.read_u32());
  ZETH_ASSIGN_OR_RETURN(const Bytes stored, cur.read_exact(uint64_t{rle::kRunSize} * runs));
  uint64_t total = 0;
  for (size_t r = 0; r < runs; ++r) total += load_u16_le(stored.data() + rle::kRunSize * r + 16);
  return total;
}

Result<uint64_t> u32_at(Bytes inner, size_t at) {
  ZETH_RETURN_IF(inner.size() < at + 4, CoreError::eof());
  return uint64_t{load_u32_le(inner.data() + at)};
}

// The count of an inner block (byte 1 is not looked at); `inner` may be only
// its first bytes, except for RLE.
Result<uint64_t> inner_count(Bytes inner) {
  ZETH_RETURN_IF(inner.empty(), CoreError::invalid_file("block too short"));
  switch (inner[0]) {
    case kTagRle: return run_lengths(inner);
    case kTagDeltaDelta:
    case kTagDictionary:
    case kTagLz4:
    case kTagAlp: return u32_at(inner, 2);
    case kTagBitSlab: return u32_at(inner, 3);
    case kTagString:
      return fail(CoreError::invalid_file(
          "string block (TAG 0x06) must be decompressed via string_compressor::decompress"));
    default: return fail(CoreError::invalid_file(fmt::format("unknown block tag: {:#04x}", inner[0])));
  }
}

Result<uint64_t> count_stored(Bytes block, size_t max_values) {
  ZETH_ASSIGN_OR_RETURN(const StoredBlock stored, split_stored_block(block));
  if (stored.codec == kCodecNone) return inner_count(block);
  const size_t limit = inner_size_limit(max_values) - 2;
  // RLE needs every run length; the others only their header.
  const std::optional<size_t> prefix =
      block[0] == kTagRle ? std::nullopt : std::optional<size_t>(kCountedPrefix - 2);
  ZETH_ASSIGN_OR_RETURN(auto inner, undo_secondary_codec(stored.codec, stored.bytes, limit, prefix));
  inner.insert(inner.begin(), {block[0], kCodecNone});
  return inner_count(inner);
}

}  // namespace

Result<uint64_t> block_value_count(Bytes block, size_t max_values) {
  return guard([&] { return count_stored(block, max_values); });
}

}  // namespace zeth
