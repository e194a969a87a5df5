#include "zeth/reader/value_range.h"

#include <bit>
#include <cmath>
#include <limits>

namespace zeth {

namespace {

constexpr double kTwoTo127 = 0x1p127;

// -1, 0, 1 as d is below, at or above v, without rounding either.
int compare_real(double d, i128 v) {
  if (d >= kTwoTo127) return 1;  // +inf included
  if (d < -kTwoTo127) return -1;  // -inf included
  // |d| <= 2^127 here, and -2^127 is the only value at that magnitude, so
  // the whole part of d is a signed 128-bit number; the conversion to and
  // from double is exact for it.
  const double whole = std::trunc(d);
  const auto w = static_cast<i128>(whole);
  if (w != v) return w < v ? -1 : 1;
  const double fraction = d - whole;
  return fraction > 0 ? 1 : fraction < 0 ? -1 : 0;
}

// Bits of the word above the low `bits` (none for 128).
bool beyond_width(u128 word, unsigned bits) { return bits < 128 && (word >> bits) != 0; }

i128 sign_extend(u128 word, unsigned bits) {
  const unsigned spare = 128 - bits;
  return static_cast<i128>(word << spare) >> spare;
}

ValueRange signed_range(const BlockMeta& e, unsigned bits) {
  const u128 sign = u128{1} << (bits - 1);
  if (beyond_width(e.z_min, bits) || beyond_width(e.z_max, bits) || (e.z_min & sign) != (e.z_max & sign)) {
    if (bits == 128) return ValueRange::integers(kI128Min, kI128Max);
    return ValueRange::integers(-static_cast<i128>(sign), static_cast<i128>(sign - 1));
  }
  return ValueRange::integers(sign_extend(e.z_min, bits), sign_extend(e.z_max, bits));
}

template <class Float, class Bits>
ValueRange float_range(const BlockMeta& e) {
  constexpr unsigned bits = sizeof(Bits) * 8;
  constexpr double inf = std::numeric_limits<double>::infinity();
  const ValueRange any = ValueRange::reals(-inf, inf);
  if (beyond_width(e.z_min, bits) || beyond_width(e.z_max, bits)) return any;
  const auto lo = std::bit_cast<Float>(static_cast<Bits>(e.z_min));
  const auto hi = std::bit_cast<Float>(static_cast<Bits>(e.z_max));
  if (std::isnan(lo) || std::isnan(hi) || std::signbit(lo) != std::signbit(hi)) return any;
  // Among negative values a greater pattern is a smaller value.
  if (std::signbit(lo)) return ValueRange::reals(hi, lo);
  return ValueRange::reals(lo, hi);
}

}  // namespace

int ValueRange::Bound::compare(i128 v) const {
  if (real) return compare_real(value, v);
  return integer < v ? -1 : integer > v ? 1 : 0;
}

ValueRange ValueRange::integers(i128 least, i128 greatest) {
  ValueRange r;
  r.least_.integer = least;
  r.greatest_.integer = greatest;
  return r;
}

ValueRange ValueRange::reals(double least, double greatest) {
  ValueRange r;
  r.least_ = {true, 0, least};
  r.greatest_ = {true, 0, greatest};
  return r;
}

bool ValueRange::reaches_above(i128 v) const { return greatest_.compare(v) > 0; }
bool ValueRange::reaches_below(i128 v) const { return least_.compare(v) < 0; }
bool ValueRange::holds(i128 v) const { return least_.compare(v) <= 0 && greatest_.compare(v) >= 0; }
bool ValueRange::meets(i128 lo, i128 hi) const {
  if (least_.compare(hi) > 0) return false;
  return greatest_.compare(lo) >= 0;
}

ValueRange entry_range(const BlockMeta& e) {
  switch (e.dtype_tag) {
    case DtypeTag::Int8: return signed_range(e, 8);
    case DtypeTag::Int16: return signed_range(e, 16);
    case DtypeTag::Int32:
    case DtypeTag::Date32:
    case DtypeTag::Offsets: return signed_range(e, 32);
    case DtypeTag::Int64:
    case DtypeTag::Date64:
    case DtypeTag::TimestampSecond:
    case DtypeTag::TimestampMillis:
    case DtypeTag::TimestampMicros:
    case DtypeTag::TimestampNanos: return signed_range(e, 64);
    case DtypeTag::Decimal128: return signed_range(e, 128);
    case DtypeTag::Float32: return float_range<float, uint32_t>(e);
    case DtypeTag::Float64: return float_range<double, uint64_t>(e);
    default:
      // Unsigned integers and booleans, whose words are their values (and
      // the fixed range of string entries, which callers leave out).
      return ValueRange::integers(static_cast<i128>(e.z_min), static_cast<i128>(e.z_max));
  }
}

}  // namespace zeth
