// Arbitrary bytes as a whole buffer: read_atlas returns an Atlas or an error,
// never crashes or reads outside the bytes. An accepted footer writes back
// and reads back to the same Atlas.
#include <cstdint>
#include <cstdlib>

#include "zeth/atlas/atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto atlas = zeth::read_atlas({data, size});
  if (!atlas) return 0;
  for (const auto& m : atlas->blocks) {
    if (!zeth::is_block_strategy_code(static_cast<uint16_t>(m.strategy))) std::abort();
  }
  auto footer = zeth::write_atlas(*atlas);
  if (!footer) std::abort();
  auto again = zeth::read_atlas(*footer);
  if (!again || !(*again == *atlas)) std::abort();
  return 0;
}
