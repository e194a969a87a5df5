/*
 * Checks segment_values first on hand-picked columns with exact expected segments. It then checks
 * random patchwork columns for what every result must hold: segments that are contiguous, complete
 * and non-empty, hold at most 65,536 values and carry a valid code. Each strategy must also be the
 * forced one or that of the segment's first 1,024 values.
 */
#include "zeth/codecs/segmenter.h"

#include <random>

#include <gtest/gtest.h>

#include "zeth/codecs/classifier.h"

namespace zeth {
namespace {

constexpr auto kRle = BlockStrategy::Rle;
constexpr auto kDelta = BlockStrategy::DeltaDelta;
constexpr auto kDict = BlockStrategy::Dictionary;
constexpr auto kSlab = BlockStrategy::BitSlab;

// Values rise in steps of 3 from start; the cases expect such columns to classify as DeltaDelta.
std::vector<uint64_t> arithmetic(size_t n, uint64_t start = 0) {
  std::vector<uint64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + 3 * i;
  return v;
}

// Full-range random words, which the cases expect to classify as BitSlab wherever a probe reads
// them.
std::vector<uint64_t> random_values(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> v(n);
  for (auto& x : v) x = rng();
  return v;
}

std::vector<uint64_t> cat(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SegmentValues, Cases) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    uint16_t forced;
    std::vector<Segment> expected;
  };
  // Forced segments are fixed chunks: 150,000 values leave a last chunk of 18,928, and exactly
  // 65,536 gives one segment. For identical values the probes never disagree, so the segment grows
  // by 1024, 1024, 2048, 4096 and then 8192 at a time until its end reaches 65,536. In "second
  // probe differs", the probe [1024, 2048) is random, so the cut falls at 1024 and the random
  // segment runs to 6024.
  const Case cases[] = {
      {"no values", {}, 0, {}},
      {"no values, forced", {}, 4, {}},
      {"forced dictionary on 150,000 values", arithmetic(150000), 3,
       {{0, 65536, kDict}, {65536, 131072, kDict}, {131072, 150000, kDict}}},
      {"forced lz4, exactly one segment", arithmetic(65536), 5, {{0, 65536, BlockStrategy::SimdLz4}}},
      {"1,000 values", arithmetic(1000), 0, {{0, 1000, kDelta}}},
      // The second probe would hold fewer than 256 values: taken unexamined.
      {"1,100 values", cat(arithmetic(1024), random_values(76, 1)), 0, {{0, 1100, kDelta}}},
      {"100,000 identical values", std::vector<uint64_t>(100000, 5), 0, {{0, 65536, kRle}, {65536, 100000, kRle}}},
      {"second probe differs", cat(arithmetic(1024), random_values(5000, 2)), 0,
       {{0, 1024, kDelta}, {1024, 6024, kSlab}}},
      // Probes cover [0, 1024), [1024, 2048), [2048, 3072), [4096, 5120),
      // [8192, 9216): a change at 6000 is seen only by the probe at 8192, so
      // the segment ends there and the values in between go unexamined.
      {"change between probes", cat(arithmetic(6000), random_values(10000, 3)), 0,
       {{0, 8192, kDelta}, {8192, 16000, kSlab}}},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_values(c.values, c.forced), c.expected) << c.name;
}

// Columns whose character changes every few thousand values.
std::vector<uint64_t> patchwork(std::mt19937_64& rng, size_t n) {
  std::vector<uint64_t> v;
  while (v.size() < n) {
    // Each piece has 1 to 20,000 values and is constant, rising by 1000, small values below 7, or
    // full-range random, so strategy changes fall at unpredictable offsets.
    const size_t len = 1 + rng() % 20000;
    const uint64_t base = rng();
    switch (rng() % 4) {
      case 0:
        for (size_t i = 0; i < len; ++i) v.push_back(base);
        break;
      case 1:
        for (size_t i = 0; i < len; ++i) v.push_back(base + 1000 * i);
        break;
      case 2:
        for (size_t i = 0; i < len; ++i) v.push_back(rng() % 7);
        break;
      default:
        for (size_t i = 0; i < len; ++i) v.push_back(rng());
    }
  }
  // The last piece usually overshoots, so resize trims the column to exactly n, which may be 0.
  v.resize(n);
  return v;
}

TEST(SegmentValues, SegmentsAreContiguousCompleteAndBounded) {
  std::mt19937_64 rng(10);
  for (int round = 0; round < 40; ++round) {
    const size_t n = rng() % 300000;
    const auto values = patchwork(rng, n);
    // Every fifth round forces a code from 1 to 5; the other rounds segment automatically.
    const uint16_t forced = round % 5 == 0 ? static_cast<uint16_t>(1 + rng() % 5) : 0;
    const auto segs = segment_values(values, forced);
    uint64_t at = 0;
    for (const Segment& s : segs) {
      ASSERT_EQ(s.start, at) << "round " << round;
      ASSERT_GT(s.end, s.start) << "round " << round;
      ASSERT_LE(s.end - s.start, kMaxSegmentValues) << "round " << round;
      ASSERT_TRUE(is_block_strategy_code(static_cast<uint16_t>(s.strategy))) << "round " << round;
      if (forced != 0) {
        ASSERT_EQ(static_cast<uint16_t>(s.strategy), forced);
      } else {
        // A segment's strategy is that of its first 1,024 values.
        const auto probe = std::span<const uint64_t>(values).subspan(s.start, std::min<uint64_t>(1024, n - s.start));
        ASSERT_EQ(s.strategy, classify_values(probe).strategy) << "round " << round;
      }
      at = s.end;
    }
    // Ending at n shows the segments leave no gap. For n = 0 there are no segments and at stays 0.
    ASSERT_EQ(at, n) << "round " << round;
  }
}

}  // namespace
}  // namespace zeth
