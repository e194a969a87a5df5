/*
 * Tests the tag-5 LZ4 value block codec by building the expected bytes by hand, comparing them
 * with compress(), and decoding them back as 128-bit and as 64-bit words. Hand-built blocks and
 * single-field patches of a good block check the error kind and message for each malformed or
 * truncated input. They also check how the max_values ceiling bounds both the value count and the
 * raw byte count.
 */
#include "zeth/codecs/lz4_values.h"

#include <random>

#include <gtest/gtest.h>

#include "zeth/backend/lz4.h"
#include "zeth/byte_writer.h"
#include "zeth/test_util.h"

namespace zeth::lz4_values {
namespace {

using zeth::testing::fails_with;
using zeth::testing::prefixes;

// Writes the 14-byte header (tag 5, codec 0, count, raw length, payload length) and then the
// payload. The raw length is always 16 * count whatever the payload holds, so a test can pair an
// honest header with a payload of another size.
std::vector<uint8_t> block_with_payload(uint32_t count, const std::vector<uint8_t>& payload) {
  ByteWriter w;
  w.u8(5);
  w.u8(0);
  w.u32(count);
  w.u32(16 * count);
  w.u32(static_cast<uint32_t>(payload.size()));
  w.bytes(payload);
  return std::move(w).finish();
}

// Turns each value into a 16-byte record, which is the raw stream the payload compresses: n values
// give 16n bytes.
std::vector<uint8_t> records(const std::vector<u128>& values) {
  ByteWriter w;
  for (u128 v : values) w.u128v(v);
  return std::move(w).finish();
}

TEST(Lz4Values, LayoutAndRoundTrips) {
  std::mt19937_64 rng(7);
  std::vector<u128> random(3000);
  // The high words are 0, 1 or 2, so the records mix zero and nonzero upper halves.
  for (auto& v : random) v = make_u128(rng(), rng() % 3);
  const std::vector<std::vector<u128>> cases = {
      {}, {kU128Max}, std::vector<u128>(10000, 42), random};
  for (const auto& values : cases) {
    auto block = compress(values);
    ASSERT_TRUE(block);
    // Header: tag, codec, count, raw length, payload length; the payload is
    // the prefixed LZ4 block of the 16-byte records.
    const auto payload = *lz4::compress_prefixed(records(values));
    EXPECT_EQ(*block, block_with_payload(static_cast<uint32_t>(values.size()), payload));
    auto back = decompress<u128>(*block, values.size());
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->values, values);
    EXPECT_EQ(back->consumed, block->size());
    auto low = decompress<uint64_t>(*block, values.size());
    ASSERT_TRUE(low);
    EXPECT_EQ(low->values, zeth::testing::low_halves(values));
  }
}

TEST(Lz4Values, ExtraRawBytesAreIgnoredUpToTheCeiling) {
  auto raw = records({1, 2, 3});
  // Sixteen 0xAA bytes after the three records make the raw stream 64 bytes, while the header
  // still declares 48.
  raw.resize(raw.size() + 16, 0xAA);
  const auto block = block_with_payload(3, *lz4::compress_prefixed(raw));
  // A ceiling of 4 values allows the 64 raw bytes, so decoding succeeds, drops the surplus and
  // returns only the 3 counted values.
  auto back = decompress<u128>(block, 4);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->values, (std::vector<u128>{1, 2, 3}));
  // 64 raw bytes are more than 3 values can justify.
  auto r = decompress<u128>(block, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Lz4);
}

TEST(Lz4Values, MalformedBlocks) {
  const auto good = *compress(std::vector<u128>{1, 2, 3, 4});
  const auto with = [&](size_t at, const std::vector<uint8_t>& bytes) {
    return zeth::testing::patched(good, at, bytes);
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    ErrorKind kind;
    std::string text;  // a prefix when it ends in '*'
    size_t max_values = 1000;
  };
  const std::string len = std::to_string(good.size());
  // Offset 10 is payload_len: 0xFFFFFFFF plus the 14 header bytes gives the 4294967309 needed. A
  // count of 5 needs 80 raw bytes, but four records give only 64.
  const Case cases[] = {
      {"empty", {}, ErrorKind::InvalidFile, "invalid vorn file: not an LZ4 block"},
      {"other tag", with(0, {3}), ErrorKind::InvalidFile, "invalid vorn file: not an LZ4 block"},
      {"payload_len past the end", with(10, {0xFF, 0xFF, 0xFF, 0xFF}), ErrorKind::BufferOverflow,
       "buffer overflow: need 4294967309 bytes, have " + len},
      {"fewer raw bytes than count needs", block_with_payload(5, *lz4::compress_prefixed(records({1, 2, 3, 4}))),
       ErrorKind::BufferOverflow, "buffer overflow: need 80 bytes, have 64"},
      // A declared raw length of 4 GiB must not become an allocation.
      {"raw length 0xFFFFFFFF", with(14, {0xFF, 0xFF, 0xFF, 0xFF}), ErrorKind::Lz4, "lz4 error: *"},
      {"payload without its length", block_with_payload(1, {1, 2}), ErrorKind::Lz4, "lz4 error: *"},
      {"garbage LZ4 block", block_with_payload(1, {16, 0, 0, 0, 0xF0, 0xFF, 0xFF}), ErrorKind::Lz4, "lz4 error: *"},
      {"more values than allowed", good, ErrorKind::InvalidFile,
       "invalid vorn file: block holds 4 values, more than the 3 expected", 3},
  };
  for (const auto& c : cases) {
    auto r = decompress<u128>(c.block, c.max_values);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().to_string();
    // A text ending in '*' is matched only as a prefix, so LZ4 errors are checked without their
    // detail.
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(r.error().to_string().starts_with(c.text.substr(0, c.text.size() - 1))) << c.name;
    } else {
      EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    }
  }
  for (const auto& cut : prefixes(good)) {
    const size_t n = cut.size();
    auto r = decompress<u128>(cut, 1000);
    if (n == 0) {
      EXPECT_TRUE(fails_with(r, ErrorKind::InvalidFile, "invalid vorn file: not an LZ4 block"));
    } else if (n < 14) {
      EXPECT_TRUE(fails_with(r, ErrorKind::Io, "io error: failed to fill whole buffer")) << n;
    } else {
      const std::string text = "buffer overflow: need " + len + " bytes, have " + std::to_string(n);
      EXPECT_TRUE(fails_with(r, ErrorKind::BufferOverflow, text))
          << n;
    }
  }
}

}  // namespace
}  // namespace zeth::lz4_values
