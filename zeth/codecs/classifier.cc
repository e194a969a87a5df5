// The classifier's tests, in order: an empty or one-value run is Rle; a
// constant-looking run (first, middle and last value equal, one top byte) is
// Rle; a run whose differences are (nearly) all equal is DeltaDelta; a run
// with few distinct values (under 5%) is Dictionary; anything else is BitSlab
// with the frame-of-reference width of bit_io.
#include "zeth/codecs/classifier.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "zeth/bit_io/frame_of_reference.h"
#include "zeth/bit_io/value_bits.h"
#include "zeth/codecs/value_index_internal.h"

namespace zeth {

namespace {

ValueStats fixed(BlockStrategy s, u128 base, double entropy, double ratio, uint8_t w) {
  ValueStats st;
  st.strategy = s;
  st.base = base;
  st.entropy = entropy;
  st.distinct_ratio = ratio;
  st.uses_outliers = 0;
  st.p99_width = st.max_width = st.width = w;
  return st;
}

// Top-byte entropy / 8. The top byte is the 8 bits below the greatest
// value's leading one (the low byte when that value is below 256).
template <class Word>
double top_byte_entropy(std::span<const Word> values, Word greatest) {
  const unsigned lz = bit_io::leading_zeros_128(greatest);
  const unsigned shift = greatest == 0 || lz > 120 ? 0 : 120 - lz;
  // Four tables, so repeated top bytes do not wait on one counter.
  std::array<std::array<uint32_t, 256>, 4> tables{};
  const size_t n_values = values.size();
  size_t i = 0;
  for (; i + 4 <= n_values; i += 4) {
    ++tables[0][static_cast<uint8_t>(values[i] >> shift)];
    ++tables[1][static_cast<uint8_t>(values[i + 1] >> shift)];
    ++tables[2][static_cast<uint8_t>(values[i + 2] >> shift)];
    ++tables[3][static_cast<uint8_t>(values[i + 3] >> shift)];
  }
  for (; i < n_values; ++i) ++tables[0][static_cast<uint8_t>(values[i] >> shift)];
  const double n = static_cast<double>(n_values);
  double h = 0;
  for (size_t b = 0; b < 256; ++b) {
    const uint32_t c = tables[0][b] + tables[1][b] + tables[2][b] + tables[3][b];
    if (c == 0) continue;
    const double p = static_cast<double>(c) / n;
    h -= p * std::log2(p);
  }
  return h * 0.125;
}

// values[i+1] - values[i] as a signed 128-bit number, or nullopt when the
// true difference of two 128-bit words lies outside the signed range.
std::optional<i128> difference(u128 a, u128 b) {
  constexpr u128 kLimit = u128{1} << 127;
  if (b >= a) {
    const u128 d = b - a;
    if (d >= kLimit) return std::nullopt;
    return static_cast<i128>(d);
  }
  const u128 d = a - b;
  if (d > kLimit) return std::nullopt;
  return static_cast<i128>(u128{0} - d);
}

// The same rounding as the 128-bit conversion, by the hardware's 64-bit one
// when the number fits it.
double to_double(i128 d) {
  const auto narrow = static_cast<int64_t>(d);
  return narrow == d ? static_cast<double>(narrow) : static_cast<double>(d);
}

// Differences are regular when all equal, or when their standard deviation
// is below 1% of their range. Mean and deviation are sums in order, in
// double precision, of the differences converted to double. `diff(i)` is
// difference i of m, as a Diff (int64_t or i128) that holds it exactly.
template <class Diff, class DiffAt>
bool regular_differences(size_t m, DiffAt diff) {
  const Diff first = diff(0);
  Diff least = first;
  Diff greatest = first;
  bool all_equal = true;
  // Summed modulo 2^128 (no signed overflow); read only when every
  // partial sum is known to be small, where it is the exact sum.
  u128 exact_sum = 0;
  for (size_t i = 0; i < m; ++i) {
    const Diff d = diff(i);
    all_equal &= d == first;
    least = std::min(least, d);
    greatest = std::max(greatest, d);
    exact_sum += static_cast<u128>(static_cast<i128>(d));
  }
  if (all_equal) return true;
  const double range = to_double(greatest) - to_double(least);
  // While every partial sum stays below 2^53 in magnitude each double
  // addition is exact, so the in-order double sum is the integer sum; m
  // times the largest magnitude bounds every partial sum.
  const auto magnitude = [](i128 d) { return static_cast<u128>(d < 0 ? -d : d); };
  const u128 largest = std::max(magnitude(least), magnitude(greatest));
  double sum = 0;
  if (largest < (u128{1} << 53) && largest * m < (u128{1} << 53)) {
    sum = to_double(static_cast<i128>(exact_sum));
  } else {
    for (size_t i = 0; i < m; ++i) sum += to_double(diff(i));
  }
  const double dm = static_cast<double>(m);
  const double mean = sum / dm;
  // The sum of squares only grows, and sqrt and division round
  // monotonically: once the partial sum fails the test, the whole does too.
  double squares = 0;
  for (size_t i = 0; i < m; ++i) {
    const double dev = to_double(diff(i)) - mean;
    squares += dev * dev;
    if ((i & 1023) == 1023 && !(std::sqrt(squares / dm) / range < 0.01)) return false;
  }
  return range > 0 && std::sqrt(squares / dm) / range < 0.01;
}

bool is_regular(std::span<const uint64_t> v) {
  const size_t m = v.size() - 1;
  // The true difference of two 64-bit words fits 64 signed bits when the
  // wrapped difference's sign bit equals the borrow.
  bool narrow = true;
  for (size_t i = 0; i < m; ++i) narrow &= ((v[i + 1] - v[i]) >> 63) == static_cast<uint64_t>(v[i + 1] < v[i]);
  if (narrow) {
    return regular_differences<int64_t>(m, [&](size_t i) { return static_cast<int64_t>(v[i + 1] - v[i]); });
  }
  return regular_differences<i128>(m, [&](size_t i) { return static_cast<i128>(v[i + 1]) - static_cast<i128>(v[i]); });
}

bool is_regular(std::span<const u128> v) {
  const size_t m = v.size() - 1;
  for (size_t i = 0; i < m; ++i) {
    if (!difference(v[i], v[i + 1])) return false;
  }
  return regular_differences<i128>(m, [&](size_t i) { return *difference(v[i], v[i + 1]); });
}

// Distinct values: a bitmap over [least, greatest] when that range is small
// next to the run, a hash set otherwise.
template <class Word>
size_t count_distinct(std::span<const Word> values, Word least, Word greatest) {
  const Word range = static_cast<Word>(greatest - least);
  if (range < static_cast<Word>(16 * values.size())) {
    std::vector<uint64_t> bits(static_cast<size_t>(range / 64) + 1, 0);
    for (Word v : values) {
      const auto at = static_cast<size_t>(v - least);
      bits[at / 64] |= uint64_t{1} << (at % 64);
    }
    size_t count = 0;
    for (uint64_t w : bits) count += static_cast<size_t>(std::popcount(w));
    return count;
  }
  ValueSet<Word> set(values.size());
  for (Word v : values) set.insert(v);
  return set.size();
}

template <class Word>
ValueStats classify_impl(std::span<const Word> values) {
  const size_t n = values.size();
  if (n == 0) return fixed(BlockStrategy::Rle, 0, 0, 0, 1);
  if (n == 1) return fixed(BlockStrategy::Rle, values[0], 0, 1, 1);

  Word least = values[0];
  Word greatest = values[0];
  for (Word v : values) {
    least = std::min(least, v);
    greatest = std::max(greatest, v);
  }
  const double entropy = top_byte_entropy(values, greatest);
  const Word first = values[0];
  const double count = static_cast<double>(n);
  if (entropy < 1e-9 && (n == 2 || (values[n / 2] == first && values[n - 1] == first))) {
    return fixed(BlockStrategy::Rle, first, entropy, 1.0 / count, 1);
  }

  const bool regular = n >= 4 && is_regular(values);
  const double ratio = static_cast<double>(count_distinct(values, least, greatest)) / count;
  if (regular) return fixed(BlockStrategy::DeltaDelta, first, entropy, ratio, 16);
  if (ratio < 0.05) return fixed(BlockStrategy::Dictionary, 0, entropy, ratio, 8);

  const bit_io::WidthChoice c = bit_io::choose_width(values, least);
  ValueStats st;
  st.strategy = BlockStrategy::BitSlab;
  st.base = c.base;
  st.entropy = entropy;
  st.distinct_ratio = ratio;
  st.uses_outliers = c.uses_outliers ? 1 : 0;
  st.p99_width = c.p99_width;
  st.max_width = c.max_width;
  st.width = c.width;
  return st;
}

}  // namespace

ValueStats classify_values(std::span<const u128> values) { return classify_impl(values); }
ValueStats classify_values(std::span<const uint64_t> values) { return classify_impl(values); }

}  // namespace zeth
