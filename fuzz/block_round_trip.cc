// Arbitrary bytes as value words, strategy and profile: every block
// encode_block writes decodes to exactly the values it was given, under the
// strategy it reports.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zeth/codecs/block_encoder.h"
#include "zeth/codecs/block_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const auto strategy = static_cast<zeth::BlockStrategy>(1 + data[0] % 5);
  const uint8_t profile = data[1] % 4;
  const bool wide = data[1] & 0x80;
  data += 2;
  size -= 2;
  std::vector<zeth::u128> values;
  const size_t word = wide ? 16 : 8;
  for (size_t at = 0; at + word <= size; at += word) {
    uint64_t lo = 0, hi = 0;
    std::memcpy(&lo, data + at, 8);
    if (wide) std::memcpy(&hi, data + at + 8, 8);
    values.push_back(zeth::make_u128(lo, hi));
  }
  auto e = zeth::encode_block_reporting(values, strategy, profile);
  if (!e) {
    // Only a dictionary of more than 65,535 values may be refused.
    if (strategy != zeth::BlockStrategy::Dictionary) std::abort();
    return 0;
  }
  if (e->strategy != strategy && !(strategy == zeth::BlockStrategy::DeltaDelta &&
                                   e->strategy == zeth::BlockStrategy::BitSlab)) {
    std::abort();
  }
  if (e->bytes.empty() || e->bytes[0] != static_cast<uint8_t>(e->strategy)) std::abort();
  auto back = zeth::decode_block(e->bytes, values.size());
  if (!back || back->values != values || back->consumed != e->bytes.size()) std::abort();
  return 0;
}
