// Decimal128 values are stored at scale 10: a file keeps no precision or
// scale, and the reader gives every Decimal128 column back as
// Decimal128(38, 10). A column of scale s has each value rescaled exactly
// before it is encoded:
//
//   s < 10   the value times 10^(10 - s) (negative scales included); refused
//            when the result needs more than 38 digits
//   s = 10   the value as it is; refused when it needs more than 38 digits
//   s > 10   the value divided by 10^(s - 10); refused unless the dropped
//            digits are all zero
//
// So 1.25 at scale 2 (the word 125) is stored as 12500000000, which is 1.25
// at scale 10.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "zeth/types.h"

namespace zeth::writer {

inline constexpr int32_t kStoredDecimalScale = 10;
inline constexpr int kMaxDecimalDigits = 38;

// 10^exponent, for exponents from 0 to 38.
constexpr i128 power_of_ten(int exponent) {
  i128 p = 1;
  for (int i = 0; i < exponent; ++i) p *= 10;
  return p;
}

// Why a value cannot be stored at scale 10.
enum class RescaleFault : uint8_t {
  TooManyDigits,     // its magnitude at scale 10 needs more than 38 digits
  DigitsPastTenth,   // it has non-zero digits past the tenth decimal place
};

// The first value of a run that cannot be stored, by its index in the run.
struct RescaleFailure {
  size_t index;
  RescaleFault fault;
};

class DecimalRescale {
 public:
  // Rescaling from `scale` (any value Arrow allows, negative included).
  explicit DecimalRescale(int32_t scale);

  // True when values are stored as they are (scale 10).
  bool keeps_words() const { return shift_ == 0; }

  // Writes every value of `in`, rescaled, to `out` (of the same length, or
  // `in` itself to rescale in place), or reports the first value that cannot
  // be stored; `out` is then partly written. With keeps_words() `out` may be
  // empty: the values are only checked.
  std::optional<RescaleFailure> apply(std::span<const u128> in, std::span<u128> out) const;

 private:
  int shift_;             // 10 - scale, clamped to [-39, 39]
  i128 factor_ = 1;       // 10^|shift_| when |shift_| <= 38
  i128 limit_ = 0;        // largest magnitude that rescales to at most 38 digits
};

}  // namespace zeth::writer
