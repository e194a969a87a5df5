// Encoder-side arithmetic of ALP, apart for testing.
#pragma once

#include <cstdint>

namespace zeth::alp {

// std::round (halves away from zero) converted to int64, for |x| < 2^63,
// without a library call: the truncation is exact, and so is x minus it
// (from 2^52 on x is already whole).
inline int64_t round_half_away(double x) {
  const auto t = static_cast<int64_t>(x);
  const double frac = x - static_cast<double>(t);
  return t + (frac >= 0.5 ? 1 : 0) - (frac <= -0.5 ? 1 : 0);
}

}  // namespace zeth::alp
