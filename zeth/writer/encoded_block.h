// What the column work hands to output assembly: encoded blocks with their
// footer data, and one compressed top-level column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zeth/atlas/atlas.h"
#include "zeth/byte_cursor.h"
#include "zeth/dtype.h"
#include "zeth/types.h"

namespace zeth::writer {

// String blocks and group entries carry the full unsigned range.
inline constexpr u128 kFullRangeMin = 0;
inline constexpr u128 kFullRangeMax = kU128Max;
// The strategy code recorded for string, group and ALP blocks.
inline constexpr uint16_t kOpaqueBlockStrategy = 5;

// One block before assembly; assembly adds the offset to make its BlockMeta.
// An empty payload marks a group member's shadow entry, which shares the
// offset of the first block of its list.
struct EncodedBlock {
  std::vector<uint8_t> payload;
  u128 z_min = 0;
  u128 z_max = 0;
  uint64_t reserved = 0;
  uint32_t row_count = 0;
  uint32_t crc32 = 0;
  uint16_t column_id = 0;
  uint16_t strategy = 0;
  DtypeTag dtype_tag = DtypeTag::UInt64;
  bool u64_only = false;
};

struct CompressedColumn {
  std::vector<EncodedBlock> blocks;  // segment order
  ColumnDescriptor descriptor;
  size_t column_index = 0;
  // A dictionary trained during this call, for the writer's cache.
  std::optional<std::pair<std::string, std::vector<uint8_t>>> new_dictionary;
};

// CRC-32 of zlib and gzip (IEEE polynomial, reflected).
uint32_t payload_crc32(Bytes payload);

}  // namespace zeth::writer
