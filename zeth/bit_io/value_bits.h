// Bit lengths and two's-complement views of the value words (uint64_t, or
// u128 for Decimal128), shared by the packers and the classifier.
#pragma once

#include <bit>
#include <cstdint>

#include "zeth/types.h"

namespace zeth::bit_io {

// Number of significant bits; 0 for 0.
constexpr unsigned bit_length(uint64_t v) { return 64 - static_cast<unsigned>(std::countl_zero(v)); }
constexpr unsigned bit_length(u128 v) {
  const uint64_t hi = hi64(v);
  return hi != 0 ? 64 + bit_length(hi) : bit_length(lo64(v));
}

// Leading zero bits among 128.
constexpr unsigned leading_zeros_128(u128 v) { return 128 - bit_length(v); }
constexpr unsigned leading_zeros_128(uint64_t v) { return 128 - bit_length(v); }

}  // namespace zeth::bit_io
