// How a cross-column group block is told from the bytes alone: a string
// block (tag 6) whose sub-strategy byte is 14. The reader decodes such a
// block once for all its members; a merge must not give one of them another
// column id, since the block records its members' ids.
#pragma once

#include <cstdint>

#include "zeth/byte_cursor.h"

namespace zeth {

inline constexpr uint8_t kStringBlockTag = 6;
inline constexpr uint8_t kGroupSubStrategy = 14;

// Whether `block` (its bytes from the first on) opens as a group block.
inline bool is_group_block(Bytes block) {
  return block.size() >= 2 && block[0] == kStringBlockTag && block[1] == kGroupSubStrategy;
}

}  // namespace zeth
