#include <random>

#include <gtest/gtest.h>

#include "zeth/bit_io/bit_stream.h"
#include "zeth/bit_io/frame_of_reference.h"
#include "zeth/bit_io/unpack_internal.h"
#include "zeth/test_util.h"

namespace zeth::bit_io {
namespace {

using zeth::testing::fails_with;

// Bit-at-a-time reference: field k of width w from stream bits k*w .. k*w+w-1.
uint64_t reference_field(const std::vector<uint8_t>& s, unsigned w, size_t k) {
  uint64_t v = 0;
  for (unsigned b = 0; b < w; ++b) {
    const uint64_t bit = k * w + b;
    v |= static_cast<uint64_t>((s[bit / 8] >> (bit % 8)) & 1) << b;
  }
  return v;
}

std::vector<uint64_t> random_fields(std::mt19937_64& rng, unsigned w, size_t n) {
  std::vector<uint64_t> out(n);
  for (auto& f : out) f = rng() & field_mask(w);
  return out;
}

struct Collect {
  std::vector<uint64_t> got;
  bool operator()(const uint64_t* f, size_t n) {
    got.insert(got.end(), f, f + n);
    return true;
  }
};

// Counts around the 64-field groups and the in-place/padded boundary.
constexpr size_t kCounts[] = {0, 1, 7, 63, 64, 65, 127, 128, 129, 200, 1000};

TEST(BitStream, WriterMatchesReferenceAndExactLength) {
  std::mt19937_64 rng(1);
  for (unsigned w = 1; w <= 64; ++w) {
    for (size_t n : kCounts) {
      const auto fields = random_fields(rng, w, n);
      std::vector<uint8_t> out = {0xAB};  // the writer appends after existing bytes
      BitWriter writer(out, w, n);
      for (uint64_t f : fields) writer.put(f);
      writer.finish();
      ASSERT_EQ(out.size(), 1 + (n * w + 7) / 8) << "w=" << w << " n=" << n;
      ASSERT_EQ(out[0], 0xAB);
      const std::vector<uint8_t> stream(out.begin() + 1, out.end());
      for (size_t k = 0; k < n; ++k) ASSERT_EQ(reference_field(stream, w, k), fields[k]) << "w=" << w << " k=" << k;
      // Padding bits of the last byte are zero.
      if ((n * w) % 8 != 0) {
        ASSERT_EQ(stream.back() >> ((n * w) % 8), 0) << "w=" << w;
      }
    }
  }
}

TEST(BitStream, KernelsMatchReferenceForEveryWidth) {
  std::mt19937_64 rng(2);
  for (unsigned w = 1; w <= 64; ++w) {
    for (size_t n : kCounts) {
      const auto fields = random_fields(rng, w, n);
      std::vector<uint8_t> stream;
      BitWriter writer(stream, w, n);
      for (uint64_t f : fields) writer.put(f);
      writer.finish();
      // Exactly sized heap copy, so the sanitizer sees any read past the end.
      const std::vector<uint8_t> exact(stream);
      Collect sink;
      ASSERT_TRUE(unpack_fields(Bytes(exact), w, n, sink));
      ASSERT_EQ(sink.got, fields) << "w=" << w << " n=" << n;
    }
  }
}

TEST(BitStream, KernelsReadAllOnesFieldsAtEveryWidth) {
  // All-ones fields exercise the ninth byte of straddling fields.
  for (unsigned w = 1; w <= 64; ++w) {
    const size_t n = 130;
    std::vector<uint8_t> stream;
    BitWriter writer(stream, w, n);
    for (size_t k = 0; k < n; ++k) writer.put(field_mask(w));
    writer.finish();
    Collect sink;
    unpack_fields(Bytes(stream), w, n, sink);
    ASSERT_EQ(sink.got, std::vector<uint64_t>(n, field_mask(w))) << "w=" << w;
  }
}

TEST(BitReader, ReadsFieldsAndStopsAtTheEndWithoutAdvancing) {
  // 3 fields of width 5 = 15 bits in 2 bytes: 0b10101, 0b00011, 0b11110.
  const std::vector<uint8_t> s = {0x75, 0x78};
  BitReader r(s, 5);
  EXPECT_EQ(r.read_bits(), 0b10101u);
  EXPECT_EQ(r.read_bits(), 0b00011u);
  EXPECT_EQ(r.read_bits(), 0b11110u);
  EXPECT_EQ(r.read_bits(), std::nullopt);
  EXPECT_EQ(r.position(), 15u);

  std::mt19937_64 rng(3);
  for (unsigned w : {1u, 7u, 8u, 13u, 57u, 59u, 63u, 64u}) {
    const auto fields = random_fields(rng, w, 77);
    std::vector<uint8_t> stream;
    BitWriter writer(stream, w, fields.size());
    for (uint64_t f : fields) writer.put(f);
    writer.finish();
    BitReader reader(stream, w);
    for (uint64_t f : fields) ASSERT_EQ(reader.read_bits(), f) << "w=" << w;
    // Padding bits read as zero fields while a whole field still fits.
    while (reader.position() + w <= stream.size() * 8) ASSERT_EQ(reader.read_bits(), 0u) << "w=" << w;
    ASSERT_EQ(reader.read_bits(), std::nullopt) << "w=" << w;
  }
}

TEST(FrameOfReference, WidthChoice) {
  struct Case {
    const char* name;
    std::vector<u128> values;
    uint8_t width;
    u128 base;
    bool outliers;
  };
  std::vector<u128> small_and_far(200);
  for (size_t i = 0; i < 200; ++i) small_and_far[i] = i % 16;
  small_and_far.push_back(u128{1} << 100);
  std::vector<u128> hundred_one_far(99, 3);
  hundred_one_far.push_back(u128{1} << 100);
  const Case cases[] = {
      {"empty", {}, 1, 0, false},
      {"0 and 1", {0, 1}, 1, 0, false},
      {"100 equal", std::vector<u128>(100, 77), 1, 77, false},
      // floor(201 * 0.99) = 198: the need there is at most 4 bits; the far
      // value needs 101.
      {"200 small, one far", small_and_far, 4, 0, true},
      // floor(100 * 0.99) = 99 is the far value itself: width max, capped.
      {"100 values, one far", hundred_one_far, 64, 3, false},
      {"distance needs 40 bits", {5, 5 + (u128{1} << 39)}, 40, 5, false},
  };
  for (const auto& c : cases) {
    const WidthChoice got = choose_width(std::span<const u128>(c.values));
    EXPECT_EQ(got.width, c.width) << c.name;
    EXPECT_TRUE(got.base == c.base) << c.name;
    EXPECT_EQ(got.uses_outliers, c.outliers) << c.name;
    const auto [w, b] = frame_of_reference_width(c.values);
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_TRUE(b == c.base) << c.name;
  }
}

TEST(FrameOfReference, PackingOfZeroAndOneUsesTheEscape) {
  const std::vector<u128> values = {0, 1};
  const PackedValues p = pack_with_outliers(values);
  EXPECT_EQ(p.width, 1);
  EXPECT_TRUE(p.base == 0);
  // Stream bits 0 then 1 (the escape), one outlier record: the value 1.
  EXPECT_EQ(p.stream, std::vector<uint8_t>{0x02});
  ASSERT_EQ(p.outliers.size(), 1u);
  EXPECT_TRUE(p.outliers[0] == 1);
  EXPECT_EQ(write_outlier_map(p.outliers),
            (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto back = unpack_with_outliers<u128>(p.stream, write_outlier_map(p.outliers), p.width, p.base, 2);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, values);
}

TEST(FrameOfReference, OutliersRoundTripWholeValues) {
  std::vector<u128> values;
  for (int i = 0; i < 300; ++i) values.push_back(1000 + i % 9);
  values[17] = kU128Max;
  values[250] = u128{1} << 90;
  const PackedValues p = pack_with_outliers(values);
  EXPECT_EQ(p.outliers, (std::vector<u128>{kU128Max, u128{1} << 90}));
  const auto map = write_outlier_map(p.outliers);
  auto back = unpack_with_outliers<u128>(p.stream, map, p.width, p.base, values.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, values);
  auto low = unpack_with_outliers<uint64_t>(p.stream, map, p.width, p.base, values.size());
  ASSERT_TRUE(low);
  EXPECT_EQ(*low, zeth::testing::low_halves(values));
}

TEST(FrameOfReference, UnpackErrorsAndShortStreams) {
  const std::vector<u128> values = {0, 1, 0, 1};  // width 1, two outliers
  const PackedValues p = pack_with_outliers(values);
  const auto map = write_outlier_map(p.outliers);
  EXPECT_TRUE(fails_with(unpack_with_outliers<u128>(p.stream, Bytes(map).first(3), 1, 0, 4), ErrorKind::InvalidFile,
                         "invalid vorn file: outlier map reader: slice too short"));
  // The map declares two records but holds one.
  EXPECT_TRUE(fails_with(unpack_with_outliers<u128>(p.stream, Bytes(map).first(20), 1, 0, 4),
                         ErrorKind::InvalidFile, "invalid vorn file: outlier map exhausted prematurely"));
  // The map holds two records but declares one.
  std::vector<uint8_t> undercounted = map;
  undercounted[0] = 1;
  EXPECT_TRUE(fails_with(unpack_with_outliers<u128>(p.stream, undercounted, 1, 0, 4), ErrorKind::InvalidFile,
                         "invalid vorn file: outlier map exhausted prematurely"));
  // A count beyond the stream yields the fields that are there (8 of width 1).
  auto more = unpack_with_outliers<u128>(std::vector<uint8_t>{0x00}, std::vector<uint8_t>(4, 0), 1, 5, 1000);
  ASSERT_TRUE(more);
  EXPECT_EQ(*more, std::vector<u128>(8, 5));
}

}  // namespace
}  // namespace zeth::bit_io
