// Arbitrary bytes as a stored block: decode_block returns values or an error,
// never crashes, reads outside the bytes or allocates past its ceiling. On
// success the block is no longer than the bytes, holds no more values than
// allowed, the 64-bit decode gives the low halves of the 128-bit one, and
// the count read from the block's header is the number of values.
#include <cstdint>
#include <cstdlib>

#include "zeth/codecs/block_count.h"
#include "zeth/codecs/block_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the ceiling, so small and generous bounds are both
  // exercised; the rest is the block.
  if (size == 0) return 0;
  const size_t max_values = data[0] < 128 ? data[0] : size_t{1} << 16;
  const zeth::Bytes block(data + 1, size - 1);
  auto wide = zeth::decode_block(block, max_values);
  auto low = zeth::decode_block_u64(block, max_values);
  if (wide.has_value() != low.has_value()) std::abort();
  if (!wide) {
    if (!(wide.error() == low.error())) std::abort();
    return 0;
  }
  if (wide->consumed > block.size() || wide->consumed != low->consumed) std::abort();
  if (wide->values.size() > max_values || wide->values.size() != low->values.size()) std::abort();
  for (size_t i = 0; i < wide->values.size(); ++i) {
    if (zeth::lo64(wide->values[i]) != low->values[i]) std::abort();
  }
  const auto count = zeth::block_value_count(block, max_values);
  if (!count || *count != wide->values.size()) std::abort();
  return 0;
}
