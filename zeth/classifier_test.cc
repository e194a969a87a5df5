/*
 * Checks which strategy classify_values picks, and the base, distinct ratio, widths and entropy it
 * reports. The runs are built to sit just either side of each test: the Rle shortcut, the 1%
 * deviation-to-range limit for DeltaDelta, the 5% distinct limit for Dictionary, and the BitSlab
 * fallback. In the strategy table each run also goes through the uint64_t overload when no value
 * has a high half.
 */
#include "zeth/classifier.h"

#include <random>

#include <gtest/gtest.h>

#include "zeth/compressors/codec_test_util.h"

namespace zeth {
namespace {

TEST(ClassifyValues, Strategies) {
  std::mt19937_64 rng(8);
  std::vector<u128> twenty_codes(2000);
  // 20 distinct values among 2000 give a distinct ratio of 0.01, under the 5% Dictionary limit.
  // Their differences are random, so the delta test, which runs first, fails.
  for (auto& v : twenty_codes) v = 1000 + rng() % 20;
  std::vector<u128> random64(2000);
  for (auto& v : random64) v = rng();
  const u128 big = u128{1} << 100;
  // One gap among 20,000 steps: deviation / range = 0.007.
  std::vector<u128> timestamps;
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
  // Rle verdicts report 1 / n as the distinct ratio, whatever the number of distinct values, so
  // the constant-looking run expects 0.2 though it holds two values. For {0, 255} the greatest
  // value gives shift 0, so the two values fall into two bins and the entropy is 0.125, not 0.
  // With fewer than four values the delta test is skipped, which leaves BitSlab at base 0.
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
    // The uint64_t overload must agree on strategy, base, entropy and width whenever every value
    // fits in 64 bits. Entropy is compared exactly rather than within a tolerance.
    const auto low = zeth::testing::low_halves(c.values);
    const ValueStats w = classify_values(std::span<const uint64_t>(low));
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
  // i % 50 plus the far value gives 51 distinct values in 1000, a ratio of 0.051. That is just
  // above the Dictionary limit, so the run reaches BitSlab, where 0..49 needs 6 bits.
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
  std::vector<u128> codes(3000);
  // 40 distinct codes in 3000 values give a ratio of about 0.013, so the run is Dictionary, whose
  // width is fixed at 8 whatever the codes need.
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
  EXPECT_DOUBLE_EQ(classify_values(two).entropy, 0.125);
}

TEST(ClassifyValues, DifferencesOutsideTheSignedRangeSkipTheDeltaTest) {
  // Values 0, 2^127 + 1, 2, 2^127 + 3: the true differences alternate between
  // 2^127 + 1 (beyond a signed 128-bit number) and 1 - 2^127, although the
  // wrapped differences are all equal.
  const u128 half = u128{1} << 127;
  const std::vector<u128> v = {0, half + 1, 2, half + 3};
  // The first difference, 2^127 + 1, already makes difference() return nullopt, so is_regular
  // gives false. Four distinct values in four give a ratio of 1, hence BitSlab.
  EXPECT_EQ(classify_values(v).strategy, BlockStrategy::BitSlab);
}

}  // namespace
}  // namespace zeth
