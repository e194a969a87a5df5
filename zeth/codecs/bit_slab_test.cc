/*
 * Tests the BitSlab codec against hand-built blocks and round trips. The `header`, `outlier_map`
 * and `cat` helpers assemble exact golden bytes. Round trips decode every block as both u128 and
 * uint64_t, and the tests check that the classifier's frame agrees with the encoder's own choice.
 * Corrupt blocks and every truncated prefix must fail with the exact error kind and text.
 */
#include "zeth/codecs/bit_slab.h"

#include <random>

#include <gtest/gtest.h>

#include "zeth/byte_writer.h"
#include "zeth/codecs/classifier.h"
#include "zeth/test_util.h"

namespace zeth::bit_slab {
namespace {

using zeth::testing::fails_with;
using zeth::testing::prefixes;

// Writes the 27-byte header field by field in layout order, with the secondary codec byte fixed at
// 0, so a test can state a block's bytes independently of compress().
std::vector<uint8_t> header(uint8_t width, uint32_t count, u128 base, uint32_t packed_len) {
  ByteWriter w;
  w.u8(4);
  w.u8(0);
  w.u8(width);
  w.u32(count);
  w.u128v(base);
  w.u32(packed_len);
  return std::move(w).finish();
}

// An outlier map is a u32 record count followed by one 16-byte value per record, in the order the
// escape fields appear in the stream.
std::vector<uint8_t> outlier_map(std::initializer_list<u128> outliers) {
  ByteWriter w;
  w.u32(static_cast<uint32_t>(outliers.size()));
  for (u128 v : outliers) w.u128v(v);
  return std::move(w).finish();
}

// `a` is taken by value, so appending never changes the caller's vector and calls can nest.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BitSlab, GoldenLayouts) {
  struct Case {
    const char* name;
    std::vector<u128> values;
    std::vector<uint8_t> block;
  };
  // Worked numbers: 100 equal values have every distance 0 at width 1, so packed_len is ceil(100 *
  // 1 / 8) = 13 zero bytes. In the 128-bit case, fields are packed from the low bits up: field 0
  // is 11 (the escape), then 00, 01 and 10.
  const Case cases[] = {
      {"empty: width 1, base 0, no stream, empty map", {}, cat(header(1, 0, 0, 0), {0, 0, 0, 0})},
      // Value 1 is the escape at width 1: stream bits 0, 1 and one record.
      {"0 and 1",
       {0, 1},
       cat(cat(header(1, 2, 0, 1), {0x02}), outlier_map({1}))},
      {"100 equal values", std::vector<u128>(100, 1234),
       cat(cat(header(1, 100, 1234, 13), std::vector<uint8_t>(13, 0)), {0, 0, 0, 0})},
      {"distances 0..3 at width 2 around a 128-bit base",
       {make_u128(0, 9) + 3, make_u128(0, 9), make_u128(0, 9) + 1, make_u128(0, 9) + 2},
       // Field 3 (all ones) is the escape: the value 3 above the base is an
       // outlier, stored whole.
       cat(cat(header(2, 4, make_u128(0, 9), 1), {0b10'01'00'11}), outlier_map({make_u128(3, 9)}))},
  };
  // max_values equals the value count, so the limit is met exactly. consumed must cover the whole
  // block, outlier map included.
  for (const auto& c : cases) {
    EXPECT_EQ(compress(c.values), c.block) << c.name;
    auto back = decompress<u128>(c.block, c.values.size());
    ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
    EXPECT_EQ(back->values, c.values) << c.name;
    EXPECT_EQ(back->consumed, c.block.size()) << c.name;
  }
}

// A fixed seed keeps the random cases, and any failure they find, reproducible.
TEST(BitSlab, RoundTrips) {
  std::mt19937_64 rng(4);
  struct Case {
    const char* name;
    std::vector<u128> values;
  };
  std::vector<Case> cases = {
      {"one value", {42}},
      {"128-bit extremes", {0, kU128Max, u128{1} << 127, kU128Max - 1}},
      {"all ones", std::vector<u128>(70, kU128Max)},
      {"negative i64 patterns", {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFF00ull, 0x8000000000000000ull, 0}},
  };
  // Distances that need 59, 61, 62, 63 and 64 bits: fields straddle nine bytes.
  for (unsigned need : {59u, 61u, 62u, 63u, 64u}) {
    std::vector<u128> v;
    // Shifting right by 64 - need keeps distances below 2^need. The value pushed after the loop
    // sets bit need - 1, so at least one value really needs that many bits.
    for (int i = 0; i < 300; ++i) v.push_back(1000 + (rng() >> (64 - need)));
    v.push_back(1000 + (u128{1} << (need - 1)));
    cases.push_back({"wide distances", v});
  }
  // 200 values below 15 and one 2^100 above the base: the width is the p99
  // need (4 bits) and the far value an outlier. Among 100 values the far
  // one's need decides: width 64, and it is still an outlier (its distance
  // has a high half).
  std::vector<u128> one_far(200);
  // i % 15 keeps distances at 0 to 14, so no in-range value lands on the 4-bit escape field.
  for (size_t i = 0; i < one_far.size(); ++i) one_far[i] = 7 + i % 15;  // 15 would be the escape
  one_far.push_back(7 + (u128{1} << 100));
  cases.push_back({"200 small, one far", one_far});
  // Takes the last 100 of the 201 values, so the far value is one of only 100.
  std::vector<u128> hundred(one_far.begin() + 101, one_far.end());
  cases.push_back({"100 values, one far", hundred});
  // Small values with 1% far outliers.
  std::vector<u128> outliers(5000);
  for (auto& x : outliers) x = rng() % 1000 == 0 ? make_u128(rng(), rng()) : rng() % 100;
  cases.push_back({"1% outliers", outliers});
  for (const auto& c : cases) {
    const auto block = compress(c.values);
    // 201 fields of 4 bits are 804 bits, so 101 stream bytes, and the outlier map's count starts
    // at 27 + 101.
    if (std::string_view(c.name) == "200 small, one far") {
      EXPECT_EQ(block[2], 4);
      EXPECT_EQ(load_u32_le(block.data() + 27 + 101), 1u);  // one outlier record
    }
    // 100 fields of 64 bits take 800 stream bytes before the map.
    if (std::string_view(c.name) == "100 values, one far") {
      EXPECT_EQ(block[2], 64);
      EXPECT_EQ(load_u32_le(block.data() + 27 + 800), 1u);
    }
    auto back = decompress<u128>(block, c.values.size());
    ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
    EXPECT_EQ(back->values, c.values) << c.name;
    EXPECT_EQ(back->consumed, block.size()) << c.name;
    // Decoding as uint64_t must keep only each value's low 64 bits.
    auto low = decompress<uint64_t>(block, c.values.size());
    ASSERT_TRUE(low) << c.name;
    EXPECT_EQ(low->values, zeth::testing::low_halves(c.values)) << c.name;
    // The 64-bit encoder writes the same block for 64-bit values.
    if (std::all_of(c.values.begin(), c.values.end(), [](u128 x) { return hi64(x) == 0; })) {
      EXPECT_EQ(compress(zeth::testing::low_halves(c.values)), block) << c.name;
    }
  }
}

TEST(BitSlab, TheClassifiersFrameIsTheEncodersFrame) {
  // The ALP encoder hands the classifier's frame to compress_with_frame.
  std::mt19937_64 rng(18);
  // Each round mixes roughly one full-range value in 97 with values 1000 plus a random distance of
  // `bits` bits.
  for (int round = 0; round < 50; ++round) {
    std::vector<uint64_t> v(100 + rng() % 3000);
    const unsigned bits = 1 + static_cast<unsigned>(rng() % 64);
    for (auto& x : v) x = rng() % 97 == 0 ? rng() : 1000 + (rng() >> (64 - bits));
    const ValueStats s = classify_values(std::span<const uint64_t>(v));
    // Rounds where the classifier picks another strategy have no BitSlab frame to compare.
    if (s.strategy != BlockStrategy::BitSlab) continue;
    EXPECT_EQ(compress_with_frame(v, s.width, static_cast<uint64_t>(s.base)), compress(v)) << "round " << round;
  }
}

TEST(BitSlab, ReportsTheBlockLengthAndIgnoresTrailingBytes) {
  // 1 << 60 is far above the others, so the block carries an outlier map. The three 0xEE bytes
  // must not be counted in consumed.
  const std::vector<u128> values = {5, 6, 7, 1ull << 60};
  auto block = compress(values);
  const size_t len = block.size();
  block.insert(block.end(), {0xEE, 0xEE, 0xEE});
  auto back = decompress<u128>(block, 10);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->values, values);
  EXPECT_EQ(back->consumed, len);
}

TEST(BitSlab, MalformedBlocks) {
  // 16 values 0..15: width 4, 8 stream bytes, the value 15 an outlier.
  std::vector<u128> values(16);
  for (size_t i = 0; i < 16; ++i) values[i] = i;
  const auto good = compress(values);
  // 27 header bytes, 16 fields of 4 bits in 8 stream bytes, a 4-byte map count and one 16-byte
  // record.
  ASSERT_EQ(good.size(), 27u + 8 + 4 + 16);
  const auto with = [&](size_t at, const std::vector<uint8_t>& bytes) {
    return zeth::testing::patched(good, at, bytes);
  };
  using Case = zeth::testing::MalformedCase;
  // Worked needs: packed_len 0xFFFFFFFF gives 27 + 4294967295 = 4294967322. A count of 17 needs 9
  // stream bytes, so 36 against 35. A count of 2^32 - 1 at width 4 needs 2147483648 bytes, so
  // 2147483675. Patching byte 35 rewrites the map count: 0 leaves the escape without a record, 2
  // needs 39 + 32 = 71, and 0xFFFFFFFF needs 39 + 16 * 4294967295.
  const Case cases[] = {
      {"empty", {}, ErrorKind::InvalidFile, "invalid vorn file: not a BitSlab block"},
      {"other tag", with(0, {5}), ErrorKind::InvalidFile, "invalid vorn file: not a BitSlab block"},
      {"packed_len past the end", with(23, {0xFF, 0xFF, 0xFF, 0xFF}), ErrorKind::BufferOverflow,
       "buffer overflow: need 4294967322 bytes, have 55"},
      {"width 0", with(2, {0}), ErrorKind::UnsupportedWidth, "unsupported bit width: 0"},
      {"width 65", with(2, {65}), ErrorKind::UnsupportedWidth, "unsupported bit width: 65"},
      // 17 fields of 4 bits need 9 stream bytes; the block has 8.
      {"count beyond the stream", with(3, {17}), ErrorKind::BufferOverflow, "buffer overflow: need 36 bytes, have 35"},
      {"count in the billions", with(3, {0xFF, 0xFF, 0xFF, 0xFF}), ErrorKind::BufferOverflow,
       "buffer overflow: need 2147483675 bytes, have 35"},
      {"more values than allowed", good, ErrorKind::InvalidFile,
       "invalid vorn file: block holds 16 values, more than the 15 expected", 15},
      {"no outlier record left", with(35, {0, 0, 0, 0}), ErrorKind::InvalidFile,
       "invalid vorn file: outlier map exhausted prematurely"},
      // The records the stream does not need must still be in the block.
      {"outlier count past the end", with(35, {0xFF, 0xFF, 0xFF, 0xFF}), ErrorKind::BufferOverflow,
       "buffer overflow: need 68719476759 bytes, have 55"},
      {"outlier count one too many", with(35, {2}), ErrorKind::BufferOverflow,
       "buffer overflow: need 71 bytes, have 55"},
  };
  // Both word types share one decoder, so each corruption must fail identically for both.
  for (const auto& c : cases) {
    EXPECT_TRUE(fails_with(decompress<u128>(c.block, c.max_values), c.kind, c.text)) << c.name;
    EXPECT_TRUE(fails_with(decompress<uint64_t>(c.block, c.max_values), c.kind, c.text)) << c.name;
  }
}

TEST(BitSlab, EveryTruncationFails) {
  std::vector<u128> values(16);
  for (size_t i = 0; i < 16; ++i) values[i] = i;  // value 15 is the one outlier
  const auto good = compress(values);
  for (const auto& cut : prefixes(good)) {
    const size_t n = cut.size();
    ErrorKind kind;
    std::string text;
    if (n == 0) {
      kind = ErrorKind::InvalidFile, text = "invalid vorn file: not a BitSlab block";
    } else if (n < 27) {
      kind = ErrorKind::Io, text = "io error: failed to fill whole buffer";
    } else if (n < 35) {
      kind = ErrorKind::BufferOverflow, text = "buffer overflow: need 35 bytes, have " + std::to_string(n);
    } else if (n < 39) {
      kind = ErrorKind::InvalidFile, text = "invalid vorn file: outlier map reader: slice too short";
    } else {
      kind = ErrorKind::InvalidFile, text = "invalid vorn file: outlier map exhausted prematurely";
    }
    EXPECT_TRUE(fails_with(decompress<u128>(cut, 100), kind, text)) << "prefix " << n;
  }
}

}  // namespace
}  // namespace zeth::bit_slab
