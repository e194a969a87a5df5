/*
 * Tests the ALP block codec end to end: the byte layout of a small block, the cases where compress
 * declines, and exceptions that must keep NaN payloads, -0.0 and subnormals bit for bit. It also
 * covers the Float32 widen and narrow helpers, the rounding helper against std::round, a
 * randomised round trip, and the fallback of mantissas from DeltaDelta to BitSlab. Blocks built by
 * hand with alp_block then drive the decoder through exception ordering, both mantissa conversion
 * paths, malformed headers and every truncation.
 */
#include "zeth/codecs/alp.h"

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "zeth/byte_writer.h"
#include "zeth/codecs/alp_internal.h"
#include "zeth/codecs/bit_slab.h"
#include "zeth/test_util.h"
#include "zeth/codecs/delta_delta.h"
#include "zeth/codecs/block_reader.h"

namespace zeth::alp {
namespace {

using zeth::testing::fails_with;
using zeth::testing::prefixes;

uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }

// Two NaN patterns, one of them signalling, that must come back unchanged; as exceptions they
// travel as raw bits, never through arithmetic.
constexpr uint64_t kSignallingNan = 0x7FF0000000000001ull;
constexpr uint64_t kNanWithPayload = 0xFFF8DEADBEEF0001ull;

// Expects compress to succeed and produce a block. On a decline it returns an empty vector, which
// the callers' ASSERT_FALSE(block.empty()) turns into a stop.
std::vector<uint8_t> must_compress(const std::vector<double>& values, bool is_f32) {
  auto r = compress(values, is_f32);
  EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r && r->has_value());
  return r && *r ? **r : std::vector<uint8_t>{};
}

// The bit patterns a column holds: doubles, or singles in the low 32 bits.
std::vector<uint64_t> expected_words(const std::vector<double>& values, bool is_f32) {
  // For Float32 data the narrowed single pattern sits in the low 32 bits, matching what
  // decompress<uint64_t> yields.
  std::vector<uint64_t> out;
  for (double v : values) out.push_back(is_f32 ? narrow_to_f32_bits(v) : bits_of(v));
  return out;
}

// max_values is the exact count, so a block claiming one value more would fail. The consumed
// length must equal the whole block, and the u128 path through decode_block must give the same
// words.
void expect_round_trip(const std::vector<double>& values, bool is_f32, const char* name) {
  const auto block = must_compress(values, is_f32);
  ASSERT_FALSE(block.empty()) << name;
  auto back = decompress<uint64_t>(block, values.size());
  ASSERT_TRUE(back) << name << ": " << back.error().to_string();
  EXPECT_EQ(back->values, expected_words(values, is_f32)) << name;
  EXPECT_EQ(back->consumed, block.size()) << name;
  auto wide = decode_block(block, values.size());
  ASSERT_TRUE(wide) << name;
  EXPECT_EQ(wide->values, zeth::testing::widen(back->values)) << name;
}

TEST(Alp, HalvesGetExponentOneAndDeltaMantissas) {
  std::vector<double> values;
  // These are 32 values, the fewest compress accepts. Exponent 0 fails at 0.5, which rounds to 1,
  // while exponent 1 keeps every value: mantissas 5, 15, ..., 315, an arithmetic run.
  for (int i = 0; i < 32; ++i) values.push_back(i + 0.5);
  const auto block = must_compress(values, false);
  // The minimum is 17 bytes: the 12-byte header, no exceptions, the 4-byte mantissa length and at
  // least the nested block's tag.
  ASSERT_GE(block.size(), 17u);
  EXPECT_EQ(block[0], 9);
  EXPECT_EQ(block[1], 0);
  EXPECT_EQ(load_u32_le(block.data() + 2), 32u);
  EXPECT_EQ(block[6], 1);  // exponent
  EXPECT_EQ(block[7], 0);  // Float64
  EXPECT_EQ(load_u32_le(block.data() + 8), 0u);  // no exceptions
  // With no exceptions the mantissa length sits at offset 12 and the nested block starts at 16.
  const Bytes mantissas = Bytes(block).subspan(16);
  EXPECT_EQ(load_u32_le(block.data() + 12), mantissas.size());
  EXPECT_EQ(mantissas[0], 2);  // DeltaDelta: 5, 15, 25, ...
  auto m = decode_block_u64(mantissas, 32);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->values[0], 5u);
  EXPECT_EQ(m->values[1], 15u);
  EXPECT_EQ(m->values[31], 315u);
  expect_round_trip(values, false, "halves");
}

TEST(Alp, Declines) {
  struct Case {
    const char* name;
    std::vector<double> values;
    bool is_f32;
  };
  std::vector<double> tenth_exceptions;
  // A NaN at every 40th index makes 25 in 1000, 2.5%, above the 2% limit. The sample skips them
  // and finds exponent 2 for the quarters, so the decline comes from the exception share.
  for (int i = 0; i < 1000; ++i) tenth_exceptions.push_back(i % 40 == 0 ? NAN : i * 0.25);
  std::vector<double> huge;
  // Even at exponent 0, |v| is above 2^63 (about 9.22e18), so mantissa_of fails at every exponent.
  for (int i = 0; i < 64; ++i) huge.push_back(1e19 + i * 1e6);
  std::vector<double> random;
  std::mt19937_64 rng(13);
  // These are 53-bit binary fractions in [0, 1), which no exponent up to 18 gives back bit for bit
  // across the sample.
  for (int i = 0; i < 100; ++i) random.push_back(std::ldexp(static_cast<double>(rng() >> 11), -53));
  // Every sample value is skipped as non-finite, so find_exponent has nothing to fit and returns
  // nullopt.
  std::vector<double> nans(100, std::numeric_limits<double>::quiet_NaN());
  const Case cases[] = {
      {"31 values", std::vector<double>(31, 1.5), false},
      {"magnitude 1e19: no exponent keeps |v * f| below 2^63", huge, false},
      {"2.5% exceptions", tenth_exceptions, false},
      {"random doubles: no exponent fits", random, false},
      {"no finite value in the sample", nans, false},
      // Decimals with two digits are not exact binary fractions: widened
      // Float32 values need more than nine digits.
      {"Float32 prices", std::vector<double>(64, static_cast<double>(19.99f)), true},
  };
  for (const auto& c : cases) {
    auto r = compress(c.values, c.is_f32);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->has_value()) << c.name;
  }
}

TEST(Alp, ExceptionsKeepEveryBitPattern) {
  std::vector<double> prices;
  // Two-decimal prices lose digits at exponents 0 and 1, while 1999 / 100 gives each value back
  // exactly, so the block uses exponent 2.
  for (int i = 0; i < 1000; ++i) prices.push_back(static_cast<double>(1999 + 7 * (i % 300)) / 100);
  // Non-finite values in the sample are skipped by the exponent search; the
  // finite ones that never survive (-0.0, subnormals, long fractions) are
  // put after it, since a single one there would rule out every exponent.
  prices[10] = std::numeric_limits<double>::infinity();
  prices[20] = -std::numeric_limits<double>::infinity();
  prices[30] = std::bit_cast<double>(kSignallingNan);
  prices[400] = std::bit_cast<double>(kNanWithPayload);
  // -0.0 * 100 rounds to mantissa 0, which decodes as +0.0, so the bit check turns it into an
  // exception.
  prices[500] = -0.0;
  // denorm_min * 100 rounds to mantissa 0 and fails the same bit check.
  prices[600] = std::numeric_limits<double>::denorm_min();
  prices[700] = 0.1 + 0.2;  // 0.30000000000000004: more digits than the exponent keeps
  const auto block = must_compress(prices, false);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block[6], 2);
  // There are seven exceptions, at indices 10, 20, 30, 400, 500, 600 and 700. The third record
  // (index 30) holds its bits at 12 + 2 * 12 + 4 = 40.
  EXPECT_EQ(load_u32_le(block.data() + 8), 7u);
  // Exceptions in index order: u32 index, then the bits.
  EXPECT_EQ(load_u32_le(block.data() + 12), 10u);
  EXPECT_EQ(load_u64_le(block.data() + 16 + 12 * 2), kSignallingNan);
  expect_round_trip(prices, false, "prices");
}

TEST(Alp, Float32KeepsSignallingNanPayloads) {
  std::vector<double> values;
  // Exponent 1 turns 2.25 into 23 and loses it, so the block uses exponent 2, with mantissas 225
  // and 150.
  for (int i = 0; i < 400; ++i) values.push_back(i % 2 ? 1.5 : 2.25);
  constexpr uint32_t kF32Signalling = 0x7F800001u;
  constexpr uint32_t kF32Payload = 0xFFC12345u;
  // Both NaNs are non-finite, so the exponent search skips them. They are stored as widened double
  // bits and pass back through narrow_to_f32_bits in the decoder, payloads intact.
  values[3] = widen_f32(kF32Signalling);
  values[300] = widen_f32(0x80000000u);  // -0.0f, past the exponent sample
  values[9] = widen_f32(kF32Payload);
  const auto block = must_compress(values, true);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block[7], 1);
  auto back = decompress<uint64_t>(block, values.size());
  ASSERT_TRUE(back);
  // Decoded Float32 values are single patterns held in the low 32 bits.
  EXPECT_EQ(back->values[0], std::bit_cast<uint32_t>(2.25f));
  EXPECT_EQ(back->values[1], std::bit_cast<uint32_t>(1.5f));
  EXPECT_EQ(back->values[3], kF32Signalling);
  EXPECT_EQ(back->values[300], 0x80000000u);
  EXPECT_EQ(back->values[9], kF32Payload);
}

TEST(Alp, FloatBitConversions) {
  struct Case {
    uint32_t single;
  };
  const uint32_t cases[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                            0x7F7FFFFFu, 0x7FC00000u, 0x7F800001u, 0xFFBFFFFFu, 0x7FFFFFFFu};
  // Every listed single pattern, NaNs with payloads included, must survive widening and then
  // narrowing bit for bit.
  for (uint32_t s : cases) EXPECT_EQ(narrow_to_f32_bits(widen_f32(s)), s) << std::hex << s;
  // A double NaN whose payload lies below the single's reach stays a NaN.
  const uint32_t n = narrow_to_f32_bits(std::bit_cast<double>(0x7FF0000000000001ull));
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(n)));
  // Ordinary doubles narrow exactly as a float cast does.
  EXPECT_EQ(narrow_to_f32_bits(0.1), std::bit_cast<uint32_t>(0.1f));
}

TEST(Alp, RoundingMatchesStdRound) {
  // The fixed cases are halves and their neighbours on both sides of zero, values near 2^52 where
  // the fraction x - t must stay exact, whole numbers beyond 2^53, and ±9.2e18 near the 2^63
  // bound.
  std::vector<double> cases = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                               0.5000000000000001, 1e-300, 4503599627370495.5, -4503599627370495.5,
                               4503599627370497.0, 9007199254740993.0, 9.2e18, -9.2e18, 123456.5, -98765.49999999999};
  std::mt19937_64 rng(16);
  for (int i = 0; i < 10000; ++i) {
    // Random 54-bit integers, scaled by 2^0 down to 2^-59 and given both signs, cover every
    // fraction length.
    const double x = std::ldexp(static_cast<double>(rng() >> 10), -static_cast<int>(rng() % 60));
    cases.push_back(i % 2 ? x : -x);
  }
  for (double x : cases) {
    // round_half_away is specified only for |x| < 2^63, the same bound mantissa_of checks before
    // calling it.
    if (!(std::fabs(x) < 9223372036854775808.0)) continue;
    EXPECT_EQ(round_half_away(x), static_cast<int64_t>(std::round(x))) << x;
  }
}

TEST(Alp, PropertyDecimalsRoundTripBitForBit) {
  std::mt19937_64 rng(14);
  int blocks = 0;
  for (int round = 0; round < 300; ++round) {
    const bool is_f32 = round % 3 == 0;
    // Every third round is Float32 with up to three decimal digits; the rest are Float64 with up
    // to six.
    const int digits = static_cast<int>(rng() % (is_f32 ? 4 : 7));
    const double scale = std::pow(10.0, digits);
    const size_t n = 32 + rng() % 2000;
    // Origins lie within ±2^19 for Float32 and ±2^39 for Float64. With steps below 100000, the
    // mantissas stay well inside each type's exact integer range.
    const int64_t span = is_f32 ? 1 << 20 : int64_t{1} << 40;
    const int64_t origin = static_cast<int64_t>(rng() % span) - span / 2;
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) {
      // Odd rounds step by 3 per index, an arithmetic run; even rounds jump at random.
      const int64_t step = round % 2 ? static_cast<int64_t>(i) * 3 : static_cast<int64_t>(rng() % 100000);
      const int64_t m = origin + step;
      const double v = static_cast<double>(m) / scale;
      // A Float32 value is rounded to single precision and widened, and may then need more digits
      // than any exponent keeps, so such rounds may decline.
      values[i] = is_f32 ? static_cast<double>(static_cast<float>(v)) : v;
    }
    // A few specials, fewer than 2%.
    if (n > 200) {
      values[rng() % n] = std::bit_cast<double>(kNanWithPayload);
      values[rng() % n] = -0.0;
      values[rng() % n] = -std::numeric_limits<double>::infinity();
    }
    auto r = compress(values, is_f32);
    ASSERT_TRUE(r);
    if (!r->has_value()) continue;  // declining is always allowed
    ++blocks;
    auto back = decompress<uint64_t>(**r, n);
    ASSERT_TRUE(back) << back.error().to_string();
    ASSERT_EQ(back->values, expected_words(values, is_f32)) << "round " << round;
  }
  // More than 100 of the 300 rounds must produce a block.
  EXPECT_GT(blocks, 100);
}

TEST(Alp, MantissasBeyondDeltaDeltaFallBackToBitSlab) {
  // Regular positive mantissas 5, 15, 25, ... with one negative among them:
  // as a 64-bit word -5 is 2^64 - 5, a second-order delta near 2^65 that
  // DeltaDelta cannot hold, though the classifier calls the run regular.
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) values.push_back(i + 0.5);
  values[10000] = -0.5;
  const auto block = must_compress(values, false);
  ASSERT_FALSE(block.empty());
  // At exponent 1, -0.5 becomes mantissa -5 and decodes exactly, so there are no exceptions and
  // the nested block starts at offset 16.
  EXPECT_EQ(load_u32_le(block.data() + 8), 0u);
  EXPECT_EQ(block[16], 4);  // BitSlab, the far word an outlier
  expect_round_trip(values, false, "one negative");

  // Counting through zero: half the words need 64 bits, BitSlab saves
  // nothing and ALP declines (the caller stores the doubles as integers).
  std::vector<double> through_zero;
  for (int i = -10000; i < 10000; ++i) through_zero.push_back(i / 100.0);
  // The 20000 mantissas run from -10000 to 9999, and the negative half are words near 2^64. The
  // stored size therefore passes the limit of 0.95 * 8 * 20000 = 152000 bytes, and compress
  // returns nullopt.
  auto r = compress(through_zero, false);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

// A block from parts, for malformed fixtures.
std::vector<uint8_t> alp_block(uint32_t count, uint8_t exponent, uint8_t is_f32,
                               const std::vector<std::pair<uint32_t, uint64_t>>& exceptions,
                               const std::vector<uint8_t>& mantissa_block) {
  // Writes the fields in the encoder's order with no checks, so count, exponent, flag and
  // exceptions can take values compress never writes.
  ByteWriter w;
  w.u8(9);
  w.u8(0);
  w.u32(count);
  w.u8(exponent);
  w.u8(is_f32);
  w.u32(static_cast<uint32_t>(exceptions.size()));
  for (const auto& [i, bits] : exceptions) {
    w.u32(i);
    w.u64(bits);
  }
  w.u32(static_cast<uint32_t>(mantissa_block.size()));
  w.bytes(mantissa_block);
  return std::move(w).finish();
}

TEST(Alp, HandMadeBlocks) {
  std::vector<uint64_t> m(100);
  // Mantissas i * 25 at exponent 2 decode as i / 4: 1.0 at index 4 and 24.75 at index 99.
  for (size_t i = 0; i < m.size(); ++i) m[i] = i * 25;
  const auto slab = bit_slab::compress(m);
  // Exceptions past `count` are ignored; in range they replace the value.
  auto r = decompress<uint64_t>(alp_block(100, 2, 0, {{5, bits_of(-1.0)}, {100, 7}, {9999, 8}}, slab), 100);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->values[4], bits_of(1.0));
  EXPECT_EQ(r->values[5], bits_of(-1.0));
  EXPECT_EQ(r->values[99], bits_of(24.75));
  // The length is the 16 header and length bytes, plus three 12-byte records (the ignored ones
  // included), plus the slab.
  EXPECT_EQ(r->consumed, 16u + 36 + slab.size());

  // Exceptions out of order and twice for one index (the later one wins),
  // in later groups of values too.
  r = decompress<uint64_t>(
      alp_block(100, 2, 0, {{97, bits_of(3.0)}, {70, bits_of(1.0)}, {3, 11}, {70, bits_of(2.0)}, {3, 12}}, slab),
      100);
  ASSERT_TRUE(r) << r.error().to_string();
  // Index 3 has two records, 11 then 12. Sorting by index and then list position applies 12 last.
  EXPECT_EQ(r->values[3], 12u);
  EXPECT_EQ(r->values[70], bits_of(2.0));
  EXPECT_EQ(r->values[97], bits_of(3.0));
  // Index 98 has no exception and keeps 98 * 25 / 100 = 24.5.
  EXPECT_EQ(r->values[98], bits_of(24.5));

  // Mantissas at and past 2^51 either side of zero, beside small ones: each
  // decodes as the plain int64 -> double conversion divided by 10^e.
  const int64_t edge = int64_t{1} << 51;
  // The fast path runs only when every mantissa in a group satisfies -2^51 <= m < 2^51. edge - 1
  // and -edge pass that test, while edge and -edge - 1 fail it and force the plain conversion.
  const std::vector<int64_t> mantissas = {0, 1, -1, edge - 1, edge, -edge, -edge - 1, edge + 1, int64_t{1} << 60,
                                          INT64_MAX, INT64_MIN, 123456789};
  for (uint8_t e : {0, 3, 18}) {
    const double f = e == 0 ? 1e0 : e == 3 ? 1e3 : 1e18;
    std::vector<uint64_t> words;
    for (size_t i = 0; i < 130; ++i) words.push_back(static_cast<uint64_t>(mantissas[i % mantissas.size()]));
    std::vector<uint64_t> small(words.size());
    // `small` alternates i and -i, all within 2^51, so its groups take the magic-number path.
    for (size_t i = 0; i < small.size(); ++i) small[i] = i % 2 == 0 ? i : static_cast<uint64_t>(-int64_t(i));
    for (const auto* m : {&words, &small}) {
      for (uint8_t is_f32 : {0, 1}) {
        // Float32 blocks allow exponents up to 9 only.
        if (is_f32 && e > 9) continue;
        auto back = decompress<uint64_t>(alp_block(130, e, is_f32, {}, bit_slab::compress(*m)), 130);
        ASSERT_TRUE(back) << back.error().to_string();
        for (size_t i = 0; i < m->size(); ++i) {
          const double q = static_cast<double>(static_cast<int64_t>((*m)[i])) / f;
          const uint64_t want = is_f32 ? std::bit_cast<uint32_t>(static_cast<float>(q)) : bits_of(q);
          ASSERT_EQ(back->values[i], want) << "e=" << int(e) << " f32=" << int(is_f32) << " i=" << i;
        }
      }
    }
  }
}

TEST(Alp, MalformedBlocks) {
  std::vector<uint64_t> m(100, 7);
  const auto slab100 = bit_slab::compress(m);
  const auto slab99 = bit_slab::compress(std::span<const uint64_t>(m).first(99));
  std::vector<double> as_doubles(100, 0.7);
  const auto inner_alp = must_compress(as_doubles, false);
  using Case = zeth::testing::MalformedCase;
  // Setting bytes 8 to 11 to 0xFF claims 2^32 - 1 exception records, far past the block's end, so
  // the read fails with an Io error.
  auto exceptions_past_end = alp_block(100, 1, 0, {}, slab100);
  exceptions_past_end[8] = exceptions_past_end[9] = exceptions_past_end[10] = exceptions_past_end[11] = 0xFF;
  // The count cases expect the nested block's own count in the message, 100, even when the header
  // says 40 or 3. An empty mantissa block passes the tag check, which looks only at non-empty
  // blocks, and then fails in the nested decoder.
  const Case cases[] = {
      {"empty", {}, ErrorKind::InvalidFile, "invalid vorn file: not an ALP block"},
      {"other tag", {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ErrorKind::InvalidFile,
       "invalid vorn file: not an ALP block"},
      {"exception count past the end", exceptions_past_end, ErrorKind::Io, "io error: failed to fill whole buffer"},
      {"mantissa count below the header", alp_block(100, 1, 0, {}, slab99), ErrorKind::InvalidFile,
       "invalid vorn file: ALP mantissa count 99 != header 100"},
      {"mantissa count above the header", alp_block(99, 1, 0, {}, slab100), ErrorKind::InvalidFile,
       "invalid vorn file: ALP mantissa count 100 != header 99"},
      {"mantissa count far above the header", alp_block(40, 1, 0, {}, slab100), ErrorKind::InvalidFile,
       "invalid vorn file: ALP mantissa count 100 != header 40"},
      {"DeltaDelta mantissas far above the header", alp_block(3, 1, 0, {}, *delta::compress(m)),
       ErrorKind::InvalidFile, "invalid vorn file: ALP mantissa count 100 != header 3"},
      // Only the mantissa blocks the encoder writes are read: nesting ALP in
      // ALP could otherwise recurse without end.
      {"nested ALP", alp_block(100, 1, 0, {}, inner_alp), ErrorKind::InvalidFile,
       "invalid vorn file: ALP mantissa block must be DeltaDelta or BitSlab, got tag 0x09"},
      {"RLE mantissas",
       alp_block(3, 1, 0, {}, {1, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0}),
       ErrorKind::InvalidFile, "invalid vorn file: ALP mantissa block must be DeltaDelta or BitSlab, got tag 0x01"},
      {"no mantissa block", alp_block(0, 1, 0, {}, {}), ErrorKind::InvalidFile, "invalid vorn file: block too short"},
      {"exponent 255", alp_block(100, 255, 0, {}, slab100), ErrorKind::InvalidFile,
       "invalid vorn file: ALP exponent 255 out of range"},
      {"exponent 19", alp_block(100, 19, 0, {}, slab100), ErrorKind::InvalidFile,
       "invalid vorn file: ALP exponent 19 out of range"},
      {"exponent 10 for Float32", alp_block(100, 10, 1, {}, slab100), ErrorKind::InvalidFile,
       "invalid vorn file: ALP exponent 10 out of range"},
      {"is_f32 flag 2", alp_block(100, 1, 2, {}, slab100), ErrorKind::InvalidFile,
       "invalid vorn file: ALP is_f32 flag 0x02 is neither 0 nor 1"},
      {"more values than allowed", alp_block(100, 1, 0, {}, slab100), ErrorKind::InvalidFile,
       "invalid vorn file: block holds 100 values, more than the 99 expected", 99},
      {"mantissa block past the end",
       [&] {
         // One byte short, take(mantissa_len) needs 16 plus the slab's bytes, counted from the
         // block's start, and finds one fewer.
         auto b = alp_block(100, 1, 0, {}, slab100);
         b.pop_back();
         return b;
       }(),
       ErrorKind::BufferOverflow, "buffer overflow: need " + std::to_string(16 + slab100.size()) + " bytes, have " +
                                      std::to_string(15 + slab100.size())},
  };
  for (const auto& c : cases) {
    // The decoder is instantiated for both word types, and each must reject the block with the
    // same kind and text.
    EXPECT_TRUE(fails_with(decompress<uint64_t>(c.block, c.max_values), c.kind, c.text)) << c.name;
    EXPECT_TRUE(fails_with(decompress<u128>(c.block, c.max_values), c.kind, c.text)) << c.name;
  }
}

TEST(Alp, EveryTruncationFails) {
  std::vector<double> values;
  for (int i = 0; i < 64; ++i) values.push_back(i * 0.5);
  values[5] = NAN;
  const auto good = must_compress(values, false);
  ASSERT_FALSE(good.empty());
  // The nested block starts after the 12-byte header, one 12-byte record for the NaN at index 5
  // and the 4-byte mantissa length, 28 bytes in all.
  const size_t mantissas_at = 16 + 12;
  for (const auto& cut : prefixes(good)) {
    const size_t n = cut.size();
    auto r = decompress<uint64_t>(cut, 100);
    // An empty prefix fails the tag check before any read.
    if (n == 0) {
      EXPECT_TRUE(fails_with(r, ErrorKind::InvalidFile, "invalid vorn file: not an ALP block"));
    } else if (n < mantissas_at) {
      // Below 28 bytes, reading the header, the exception records or the length runs out.
      EXPECT_TRUE(fails_with(r, ErrorKind::Io, "io error: failed to fill whole buffer")) << n;
    } else {
      // From 28 bytes on, taking the mantissa block fails, with need and have counted against the
      // whole block.
      const std::string text =
          "buffer overflow: need " + std::to_string(good.size()) + " bytes, have " + std::to_string(n);
      EXPECT_TRUE(fails_with(r, ErrorKind::BufferOverflow, text))
          << n;
    }
  }
}

}  // namespace
}  // namespace zeth::alp
