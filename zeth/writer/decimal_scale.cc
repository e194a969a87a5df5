#include "zeth/writer/decimal_scale.h"

#include <algorithm>
#include <cstdint>

namespace zeth::writer {
namespace {

// The largest magnitude of 38 digits: 10^38 - 1.
constexpr i128 kMaxMagnitude = power_of_ten(kMaxDecimalDigits) - 1;

// The largest shift whose factor fits a signed 64-bit number.
constexpr int kShortShift = 18;
static_assert(power_of_ten(kShortShift) <= INT64_MAX && (power_of_ten(kShortShift) * INT64_MAX) < kMaxMagnitude);

// Values within [-limit, limit] pass; the first that does not is reported.
std::optional<RescaleFailure> check_within(std::span<const u128> in, i128 limit, RescaleFault fault) {
  for (size_t i = 0; i < in.size(); ++i) {
    const auto v = static_cast<i128>(in[i]);
    if (v > limit || v < -limit) return RescaleFailure{i, fault};
  }
  return std::nullopt;
}

}  // namespace

DecimalRescale::DecimalRescale(int32_t scale) {
  // Beyond 38 places either way only zero can be stored; 39 stands for all
  // of those shifts.
  const int64_t shift = int64_t{kStoredDecimalScale} - scale;
  shift_ = static_cast<int>(std::clamp<int64_t>(shift, -(kMaxDecimalDigits + 1), kMaxDecimalDigits + 1));
  if (shift_ > kMaxDecimalDigits) {
    limit_ = 0;
  } else if (shift_ >= 0) {
    factor_ = power_of_ten(shift_);
    limit_ = kMaxMagnitude / factor_;
  } else if (shift_ >= -kMaxDecimalDigits) {
    factor_ = power_of_ten(-shift_);
  }
}

std::optional<RescaleFailure> DecimalRescale::apply(std::span<const u128> in, std::span<u128> out) const {
  if (shift_ == 0) {
    if (auto failure = check_within(in, kMaxMagnitude, RescaleFault::TooManyDigits)) return failure;
    if (!out.empty() && out.data() != in.data()) std::copy(in.begin(), in.end(), out.begin());
    return std::nullopt;
  }
  if (shift_ > 0) {
    // |v| <= limit_ keeps |v * factor_| within 38 digits, so the product
    // cannot overflow. Up to 10^18 the factor fits 64 bits, and a value
    // that fits 64 bits times it stays below 10^37: one 64-by-64-bit
    // multiplication and no check.
    const bool short_factor = shift_ <= kShortShift;
    const auto factor64 = static_cast<int64_t>(factor_);
    for (size_t i = 0; i < in.size(); ++i) {
      const auto v = static_cast<i128>(in[i]);
      const auto low = static_cast<int64_t>(lo64(in[i]));
      if (short_factor && static_cast<i128>(low) == v) {
        out[i] = static_cast<u128>(static_cast<i128>(low) * factor64);
        continue;
      }
      if (v > limit_ || v < -limit_) return RescaleFailure{i, RescaleFault::TooManyDigits};
      out[i] = static_cast<u128>(v * factor_);
    }
    return std::nullopt;
  }
  if (shift_ < -kMaxDecimalDigits) {
    // 10^39 exceeds every 128-bit magnitude: only zero divides exactly.
    if (auto failure = check_within(in, 0, RescaleFault::DigitsPastTenth)) return failure;
    std::fill(out.begin(), out.end(), u128{0});
    return std::nullopt;
  }
  // A quotient by 10 or more is below 2^127 / 10, well within 38 digits.
  for (size_t i = 0; i < in.size(); ++i) {
    const auto v = static_cast<i128>(in[i]);
    if (v % factor_ != 0) return RescaleFailure{i, RescaleFault::DigitsPastTenth};
    out[i] = static_cast<u128>(v / factor_);
  }
  return std::nullopt;
}

}  // namespace zeth::writer
