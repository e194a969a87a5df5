/*
 * Checks classify_values against fixed cases and against reference_classify, a plain restatement
 * of its rules, fed by random_run. The fixed tests pin the strategy, base and distinct ratio per
 * case, the width fields and top-byte entropy, and two runs whose 128-bit differences strain the
 * signed range. Wherever every high half is zero, the tests also call the uint64_t overload on the
 * low halves and require the same results.
 */
#include "zeth/codecs/classifier.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <unordered_set>

#include <gtest/gtest.h>

#include "zeth/test_util.h"

namespace zeth {
namespace {

// The generator is seeded, so every run draws the same values and the exact ratios below hold.
TEST(ClassifyValues, Strategies) {
  std::mt19937_64 rng(8);
  std::vector<u128> twenty_codes(2000);
  // At most 20 distinct values among 2000 gives ratio 20 / 2000 = 0.01, under 0.05. The top bytes
  // (v >> 2, from 250 to 254) differ, so the run is not Rle.
  for (auto& v : twenty_codes) v = 1000 + rng() % 20;
  std::vector<u128> random64(2000);
  for (auto& v : random64) v = rng();
  const u128 big = u128{1} << 100;
  // One gap among 20,000 steps: deviation / range = 0.007.
  std::vector<u128> timestamps;
  // Differences are 1000 except one 1001 at i = 5000. The base expected below is the first value,
  // and every value is distinct, so the ratio is 1.
  for (int i = 0; i < 20000; ++i) timestamps.push_back(1700000000000ull + 1000 * i + (i >= 5000 ? 1 : 0));
  // One gap among 1,000 steps: deviation / range = 0.03.
  const std::vector<u128> short_run(timestamps.begin() + 4500, timestamps.begin() + 5500);
  std::vector<u128> outliers(1000);
  for (auto& v : outliers) v = rng() % 50;
  outliers[500] = ~0ull;  // needs 64 bits, the p99 need is 6
  struct Case {
    const char* name;
    std::vector<u128> values;
    BlockStrategy strategy;
    u128 base;
    double distinct_ratio;
  };
  // "two values, one top byte": greatest 1001 gives shift 2, and 1000 >> 2 == 1001 >> 2 == 250, so
  // entropy is 0 and n == 2 gives Rle. With {0, 255} the shift is 0, so the two bytes differ and
  // the run falls through to BitSlab.
  const Case cases[] = {
      {"no values", {}, BlockStrategy::Rle, 0, 0},
      {"one value", {99}, BlockStrategy::Rle, 99, 1},
      {"constant", {7, 7, 7, 7, 7}, BlockStrategy::Rle, 7, 0.2},
      // First, middle and last equal and one top byte: Rle though not all equal.
      {"constant-looking", {big, big + 1, big, big + 1, big}, BlockStrategy::Rle, big, 0.2},
      {"two values, one top byte", {1000, 1001}, BlockStrategy::Rle, 1000, 0.5},
      {"two values, two top bytes", {0, 255}, BlockStrategy::BitSlab, 0, 1},
      {"arithmetic", {0, 10, 20, 30}, BlockStrategy::DeltaDelta, 0, 1},
      {"decreasing arithmetic", {30, 20, 10, 0}, BlockStrategy::DeltaDelta, 30, 1},
      // Differences 10, 10, 11: range 1, deviation about 0.47.
      {"nearly arithmetic", {0, 10, 20, 31}, BlockStrategy::BitSlab, 0, 1},
      {"timestamps with one gap", timestamps, BlockStrategy::DeltaDelta, 1700000000000ull, 1},
      {"short run with one gap", short_run, BlockStrategy::BitSlab, short_run[0], 1},
      {"20 codes in no order", twenty_codes, BlockStrategy::Dictionary, 0, 0.01},
      {"distinct random 64-bit", random64, BlockStrategy::BitSlab, *std::min_element(random64.begin(), random64.end()),
       1},
  };
  for (const auto& c : cases) {
    const ValueStats s = classify_values(c.values);
    EXPECT_EQ(s.strategy, c.strategy) << c.name;
    EXPECT_TRUE(s.base == c.base) << c.name << ": base " << u128_to_string(s.base);
    EXPECT_DOUBLE_EQ(s.distinct_ratio, c.distinct_ratio) << c.name;
    const auto low = zeth::testing::low_halves(c.values);
    const ValueStats w = classify_values(std::span<const uint64_t>(low));
    // Low halves are the same numbers only when no high half is set. Entropy is compared exactly,
    // not within a tolerance.
    if (std::all_of(c.values.begin(), c.values.end(), [](u128 v) { return hi64(v) == 0; })) {
      EXPECT_EQ(w.strategy, s.strategy) << c.name;
      EXPECT_TRUE(w.base == s.base) << c.name;
      EXPECT_EQ(w.entropy, s.entropy) << c.name;
      EXPECT_EQ(w.width, s.width) << c.name;
    }
  }
}

TEST(ClassifyValues, WidthFieldsAndEntropy) {
  std::mt19937_64 rng(9);
  std::vector<u128> random64(2000);
  for (auto& v : random64) v = rng();
  std::vector<u128> outliers(1000);
  // Values 0..49 plus one 2^64 - 1 give 51 distinct of 1000 (0.051, just above the Dictionary
  // threshold). Needs sorted: index 990 needs 6 bits, the largest 64, and 6 + 32 < 64, so outliers
  // are used.
  for (size_t i = 0; i < outliers.size(); ++i) outliers[i] = i % 50;
  outliers[500] = ~0ull;
  struct Case {
    const char* name;
    std::vector<u128> values;
    uint8_t uses_outliers, p99_width, max_width, width;
  };
  const Case cases[] = {
      {"Rle", {7, 7, 7}, 0, 1, 1, 1},
      {"DeltaDelta", {1, 2, 3, 4, 5}, 0, 16, 16, 16},
      {"Dictionary", std::vector<u128>(100, 1), 0, 1, 1, 1},  // constant: Rle
      {"random 64-bit: width 64, no outliers", random64, 0, 64, 64, 64},
      {"small values, one far: width of the p99 need", outliers, 1, 6, 64, 6},
  };
  for (const auto& c : cases) {
    const ValueStats s = classify_values(c.values);
    EXPECT_EQ(s.uses_outliers, c.uses_outliers) << c.name;
    EXPECT_EQ(s.p99_width, c.p99_width) << c.name;
    EXPECT_EQ(s.max_width, c.max_width) << c.name;
    EXPECT_EQ(s.width, c.width) << c.name;
  }
  // Since 7 and 40 share no factor, (i * 7) % 40 visits all 40 residues: ratio 40 / 3000, about
  // 0.013. The wrap-around steps of -33 keep it from being regular.
  std::vector<u128> codes(3000);
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = (i * 7) % 40;
  const ValueStats d = classify_values(codes);
  EXPECT_EQ(d.strategy, BlockStrategy::Dictionary);
  EXPECT_EQ(d.p99_width, 8);
  EXPECT_EQ(d.width, 8);

  // Top bytes of 0..255 are the values themselves: 256 equal bins, entropy 1.
  std::vector<u128> bytes(256);
  for (size_t i = 0; i < 256; ++i) bytes[i] = i;
  EXPECT_DOUBLE_EQ(classify_values(bytes).entropy, 1.0);
  // Two top-byte bins of equal size: one bit of 8.
  std::vector<u128> two = {1ull << 40, 1ull << 41, 1ull << 40, 1ull << 41};
  // The greatest value is 2^41, so the shift is 34 and the top bytes are 64 and 128, half each:
  // one bit, times 1/8.
  EXPECT_DOUBLE_EQ(classify_values(two).entropy, 0.125);
}

TEST(ClassifyValues, DifferencesOutsideTheSignedRangeSkipTheDeltaTest) {
  // Values 0, 2^127 + 1, 2, 2^127 + 3: the true differences alternate between
  // 2^127 + 1 (beyond a signed 128-bit number) and 1 - 2^127, although the
  // wrapped differences are all equal.
  const u128 half = u128{1} << 127;
  const std::vector<u128> v = {0, half + 1, 2, half + 3};
  // The top bytes 0 and 128 split two and two, so the run is not Rle. The first difference 2^127 +
  // 1 is refused, so the delta test fails, and a ratio of 1 leaves BitSlab.
  EXPECT_EQ(classify_values(v).strategy, BlockStrategy::BitSlab);
}

TEST(ClassifyValues, DifferencesWhoseSumLeavesTheSignedRangeAreMeasured) {
  // Words rising by about 2^126 three times: each difference fits a signed
  // 128-bit number, their running sum does not (UBSan checks the sum is not
  // taken in signed arithmetic). Not all equal, and equal in double
  // precision, their range reads as 0: not regular.
  const u128 quarter = u128{1} << 126;
  // Top bytes are 0, 64, 128 and 192, so entropy is 0.25 and the run is not Rle. Because the
  // magnitudes exceed 2^53, the mean comes from the in-order double sum.
  const std::vector<u128> v = {0, quarter + 1, 2 * quarter + 2, 3 * quarter};
  EXPECT_EQ(classify_values(v).strategy, BlockStrategy::BitSlab);
}

// The classifier's rules written out plainly: sort for the needs, a
// standard hash set, every difference kept, sums in order.
ValueStats reference_classify(const std::vector<u128>& v) {
  // The lambda writes into st by reference, so fields set earlier, entropy above all, carry into
  // every fixed return. For n under 2 entropy stays 0.
  ValueStats st;
  const size_t n = v.size();
  const auto fixed = [&](BlockStrategy s, u128 base, double ratio, uint8_t w) {
    st.strategy = s;
    st.base = base;
    st.distinct_ratio = ratio;
    st.uses_outliers = 0;
    st.p99_width = st.max_width = st.width = w;
    return st;
  };
  if (n == 0) return fixed(BlockStrategy::Rle, 0, 0, 1);
  if (n == 1) return fixed(BlockStrategy::Rle, v[0], 1, 1);
  const u128 greatest = *std::max_element(v.begin(), v.end());
  int lz = 128;
  // This leaves lz as 128 minus the bit length of greatest, e.g. 1001 (10 bits) gives 118.
  for (u128 g = greatest; g != 0; g >>= 1) --lz;
  const int shift = greatest == 0 || lz > 120 ? 0 : 120 - lz;
  std::vector<size_t> bins(256);
  for (u128 x : v) ++bins[static_cast<uint8_t>(x >> shift)];
  double h = 0;
  for (size_t c : bins) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / static_cast<double>(n);
    h -= p * std::log2(p);
  }
  st.entropy = h * 0.125;
  if (st.entropy < 1e-9 && (n == 2 || (v[n / 2] == v[0] && v[n - 1] == v[0]))) {
    return fixed(BlockStrategy::Rle, v[0], 1.0 / static_cast<double>(n), 1);
  }
  bool regular = false;
  if (n >= 4) {
    std::vector<i128> d;
    bool fits = true;
    for (size_t i = 0; i + 1 < n; ++i) {
      const u128 a = v[i], b = v[i + 1];
      // This is the same bound as difference(): a rise must be below 2^127, a fall may reach 2^127
      // (the least i128).
      if (b >= a ? b - a >= (u128{1} << 127) : a - b > (u128{1} << 127)) fits = false;
      // The difference wraps modulo 2^128, which equals the true difference whenever fits holds.
      d.push_back(static_cast<i128>(b - a));
    }
    if (fits) {
      if (std::all_of(d.begin(), d.end(), [&](i128 x) { return x == d[0]; })) {
        regular = true;
      } else {
        double sum = 0;
        for (i128 x : d) sum += static_cast<double>(x);
        const double mean = sum / static_cast<double>(d.size());
        double sq = 0;
        for (i128 x : d) sq += (static_cast<double>(x) - mean) * (static_cast<double>(x) - mean);
        const double dev = std::sqrt(sq / static_cast<double>(d.size()));
        const double range = static_cast<double>(*std::max_element(d.begin(), d.end())) -
                             static_cast<double>(*std::min_element(d.begin(), d.end()));
        regular = range > 0 && dev / range < 0.01;
      }
    }
  }
  struct Hash {
    // Collisions only slow the set; the distinct count stays exact.
    size_t operator()(u128 x) const { return std::hash<uint64_t>()(lo64(x) ^ (hi64(x) * 31)); }
  };
  std::unordered_set<u128, Hash> distinct(v.begin(), v.end());
  const double ratio = static_cast<double>(distinct.size()) / static_cast<double>(n);
  if (regular) return fixed(BlockStrategy::DeltaDelta, v[0], ratio, 16);
  if (ratio < 0.05) return fixed(BlockStrategy::Dictionary, 0, ratio, 8);
  const u128 base = *std::min_element(v.begin(), v.end());
  std::vector<int> needs;
  for (u128 x : v) {
    int bits = 0;
    // Bit length of x - base, at least 1, so the least value itself needs 1 bit.
    for (u128 d = x - base; d != 0; d >>= 1) ++bits;
    needs.push_back(std::max(bits, 1));
  }
  std::sort(needs.begin(), needs.end());
  // For n = 1000 this is index 990, the 991st smallest need.
  const size_t p = std::min(static_cast<size_t>(std::floor(static_cast<double>(n) * 0.99)), n - 1);
  st.strategy = BlockStrategy::BitSlab;
  st.base = base;
  st.distinct_ratio = ratio;
  st.p99_width = static_cast<uint8_t>(needs[p]);
  st.max_width = static_cast<uint8_t>(needs.back());
  st.uses_outliers = needs[p] + 32 < needs.back() ? 1 : 0;
  // The width is the p99 need when outliers are used, else the largest need, held here to at most
  // 64.
  st.width = static_cast<uint8_t>(std::min(st.uses_outliers ? needs[p] : needs.back(), 64));
  return st;
}

// Runs of many shapes, some close to each rule's threshold.
std::vector<u128> random_run(std::mt19937_64& rng) {
  // One run in four has 0 to 7 values, reaching the empty, one-value, two-value and under-four
  // paths.
  const size_t n = rng() % 4 == 0 ? rng() % 8 : 1 + rng() % 20000;
  std::vector<u128> v(n);
  const uint64_t base = rng() % 3 == 0 ? rng() : rng() % 1000;
  switch (rng() % 7) {
    case 0:  // nearly regular: a few deviants among many equal steps
      // Steps of 1000 with a bump of 0 to 2 about once per 5000 values sit near the 1% deviation
      // threshold.
      for (size_t i = 0; i < n; ++i) v[i] = base + 1000 * i + (rng() % 5000 == 0 ? rng() % 3 : 0);
      break;
    case 1:  // signed words crossing zero
      // i - n / 2 wraps as size_t and reads back as a negative int64_t. Words near 2^64 then drop
      // to 0, a step whose 64-bit difference wraps and needs the 128-bit path.
      for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint64_t>(static_cast<int64_t>(i - n / 2));
      break;
    case 2:  // few distinct values, close to 5%
      // The modulus n / 20 plus -1, 0 or 1, at least 1, puts the distinct count right around 5% of
      // n.
      for (auto& x : v) x = base + rng() % std::max<size_t>(1, n / 20 + (rng() % 3) - 1);
      break;
    case 3:  // small values with rare far ones
      // One value in 200 has a high half below 4, far above base + 0..63, so the p99 and largest
      // needs part.
      for (auto& x : v) x = rng() % 200 == 0 ? make_u128(rng(), rng() % 4) : base + rng() % 64;
      break;
    case 4:  // constant-looking
      for (size_t i = 0; i < n; ++i) v[i] = i % 2 ? base : base + 1;
      // First, middle and last are forced equal, so the Rle test's three probes see a constant
      // run.
      if (n > 0) v[0] = v[n / 2] = v[n - 1] = base;
      break;
    case 5:  // 128-bit words
      for (auto& x : v) x = make_u128(rng(), rng() % 2 ? rng() : ~0ull);
      break;
    default:
      for (auto& x : v) x = rng() >> (rng() % 64);
  }
  return v;
}

TEST(ClassifyValues, AgreesWithAPlainReading) {
  std::mt19937_64 rng(17);
  int counts[6] = {};
  for (int round = 0; round < 200; ++round) {
    const auto v = random_run(rng);
    const ValueStats want = reference_classify(v);
    const ValueStats got = classify_values(v);
    ASSERT_EQ(got.strategy, want.strategy) << "round " << round << ", n " << v.size();
    ASSERT_TRUE(got.base == want.base) << "round " << round;
    // Entropy must match bit for bit: both sides sum the same integer counts per byte in byte
    // order.
    ASSERT_EQ(got.entropy, want.entropy) << "round " << round;
    ASSERT_EQ(got.distinct_ratio, want.distinct_ratio) << "round " << round;
    ASSERT_EQ(got.uses_outliers, want.uses_outliers) << "round " << round;
    ASSERT_EQ(got.p99_width, want.p99_width) << "round " << round;
    ASSERT_EQ(got.max_width, want.max_width) << "round " << round;
    ASSERT_EQ(got.width, want.width) << "round " << round;
    ++counts[static_cast<int>(want.strategy)];
    // The 64-bit overload is checked only where the low halves hold the whole values.
    if (std::all_of(v.begin(), v.end(), [](u128 x) { return hi64(x) == 0; })) {
      const auto low = zeth::testing::low_halves(v);
      const ValueStats narrow = classify_values(std::span<const uint64_t>(low));
      ASSERT_EQ(narrow.strategy, want.strategy) << "round " << round;
      ASSERT_EQ(narrow.distinct_ratio, want.distinct_ratio) << "round " << round;
      ASSERT_EQ(narrow.width, want.width) << "round " << round;
    }
  }
  // Every strategy the classifier names was reached.
  for (int s = 1; s <= 4; ++s) EXPECT_GT(counts[s], 0) << "strategy " << s;
}

}  // namespace
}  // namespace zeth
