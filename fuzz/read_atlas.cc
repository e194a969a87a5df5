// Arbitrary bytes as a whole buffer: read_atlas returns an Atlas or an error,
// never crashes or reads outside the bytes. An accepted column list is read
// whole, so it holds no NUL byte (no JSON text does). An accepted footer
// writes back and reads back to the same Atlas.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zeth/atlas/atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto atlas = zeth::read_atlas({data, size});
  if (!atlas) return 0;
  for (const auto& m : atlas->blocks) {
    if (!zeth::is_block_strategy_code(static_cast<uint16_t>(m.strategy))) std::abort();
  }
  const uint8_t* end = data + size;
  const size_t json_len = zeth::load_u32_le(end - 16);
  const size_t json_at = size - zeth::load_u32_le(end - 8) + zeth::kBlockMetaSize * zeth::load_u32_le(end - 12);
  const std::string_view json(reinterpret_cast<const char*>(data) + json_at, json_len);
  if (json.find('\0') != std::string_view::npos) std::abort();
  auto footer = zeth::write_atlas(*atlas);
  if (!footer) std::abort();
  auto again = zeth::read_atlas(*footer);
  if (!again || !(*again == *atlas)) std::abort();
  return 0;
}
