// The classifier's tests, in order: an empty or one-value run is Rle; a
// constant-looking run (first, middle and last value equal, one top byte) is
// Rle; a run whose differences are (nearly) all equal is DeltaDelta; a run
// with few distinct values (under 5%) is Dictionary; anything else is BitSlab
// with the frame-of-reference width of bit_io.
#include "zeth/classifier.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "zeth/bit_io/frame_of_reference.h"
#include "zeth/bit_io/value_bits.h"
#include "zeth/compressors/value_index_internal.h"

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
double top_byte_entropy(std::span<const Word> values) {
  const Word greatest = *std::max_element(values.begin(), values.end());
  const unsigned lz = bit_io::leading_zeros_128(greatest);
  const unsigned shift = greatest == 0 || lz > 120 ? 0 : 120 - lz;
  std::array<uint32_t, 256> bins{};
  for (Word v : values) ++bins[static_cast<uint8_t>(v >> shift)];
  const double n = static_cast<double>(values.size());
  double h = 0;
  for (uint32_t c : bins) {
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

template <class Word>
bool is_regular(std::span<const Word> values) {
  const size_t m = values.size() - 1;
  std::vector<i128> diffs(m);
  for (size_t i = 0; i < m; ++i) {
    const auto d = difference(values[i], values[i + 1]);
    if (!d) return false;
    diffs[i] = *d;
  }
  if (std::all_of(diffs.begin(), diffs.end(), [&](i128 d) { return d == diffs[0]; })) return true;
  double sum = 0;
  for (i128 d : diffs) sum += static_cast<double>(d);
  const double mean = sum / static_cast<double>(m);
  double squares = 0;
  for (i128 d : diffs) {
    const double dev = static_cast<double>(d) - mean;
    squares += dev * dev;
  }
  const double deviation = std::sqrt(squares / static_cast<double>(m));
  const auto [lo, hi] = std::minmax_element(diffs.begin(), diffs.end());
  const double range = static_cast<double>(*hi) - static_cast<double>(*lo);
  return range > 0 && deviation / range < 0.01;
}

template <class Word>
ValueStats classify_impl(std::span<const Word> values) {
  const size_t n = values.size();
  if (n == 0) return fixed(BlockStrategy::Rle, 0, 0, 0, 1);
  if (n == 1) return fixed(BlockStrategy::Rle, values[0], 0, 1, 1);

  const double entropy = top_byte_entropy(values);
  const Word first = values[0];
  const double count = static_cast<double>(n);
  if (entropy < 1e-9 && (n == 2 || (values[n / 2] == first && values[n - 1] == first))) {
    return fixed(BlockStrategy::Rle, first, entropy, 1.0 / count, 1);
  }

  const bool regular = n >= 4 && is_regular(values);
  ValueIndex<Word> distinct;
  for (Word v : values) distinct.insert(v);
  const double ratio = static_cast<double>(distinct.size()) / count;
  if (regular) return fixed(BlockStrategy::DeltaDelta, first, entropy, ratio, 16);
  if (ratio < 0.05) return fixed(BlockStrategy::Dictionary, 0, entropy, ratio, 8);

  const bit_io::WidthChoice c = bit_io::choose_width(values);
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
