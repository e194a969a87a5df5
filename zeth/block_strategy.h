// BlockStrategy: the integer block encoding of a segment, as writer settings
// and footer entries hold it (0 means "choose automatically" in settings and
// never appears in a block or footer).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zeth {

enum class BlockStrategy : uint16_t {
  Auto = 0,
  Rle = 1,
  DeltaDelta = 2,
  Dictionary = 3,
  BitSlab = 4,
  SimdLz4 = 5,
};

inline constexpr bool is_block_strategy_code(uint16_t code) { return code >= 1 && code <= 5; }

inline std::string_view strategy_name(BlockStrategy s) {
  switch (s) {
    case BlockStrategy::Auto: return "Auto";
    case BlockStrategy::Rle: return "Rle";
    case BlockStrategy::DeltaDelta: return "DeltaDelta";
    case BlockStrategy::Dictionary: return "Dictionary";
    case BlockStrategy::BitSlab: return "BitSlab";
    case BlockStrategy::SimdLz4: return "SimdLz4";
  }
  return "Auto";
}

}  // namespace zeth
