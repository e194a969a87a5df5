/*
 * Tests encode_block's choices and checks each result by decoding it back. The secondary codec
 * follows the profile and is kept only when it saves more than its 6-byte header. The reported
 * strategy is the one actually written, including DeltaDelta's fallback to BitSlab. Bad
 * strategies, bad profiles and oversized dictionaries fail with Internal errors.
 */
#include "zeth/codecs/block_encoder.h"

#include <random>

#include <gtest/gtest.h>

#include "zeth/backend/lz4.h"
#include "zeth/test_util.h"
#include "zeth/codecs/rle.h"
#include "zeth/codecs/block_reader.h"

namespace zeth {
namespace {

using zeth::testing::fails_with;

// The order matches the index into Case::codec: Speed, Balanced, Archive, Brotli.
constexpr uint8_t kProfiles[] = {kProfileSpeed, kProfileBalanced, kProfileArchive, kProfileBrotli};

std::vector<uint64_t> repetitive(size_t n) {
  std::vector<uint64_t> v(n);
  // Each value repeats three times, cycling 0 to 4: 0,0,0,1,1,1,…,4,4,4,0.
  for (size_t i = 0; i < n; ++i) v[i] = (i / 3) % 5;
  return v;
}

TEST(EncodeBlock, SecondaryCodecByProfile) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    BlockStrategy strategy;
    uint8_t codec[4];  // byte 1 under Speed, Balanced, Archive, Brotli
  };
  // A fixed seed keeps the random block, and so the expected codec bytes, the same on every run.
  std::mt19937_64 rng(11);
  std::vector<uint64_t> random(500);
  for (auto& v : random) v = rng();
  // The Brotli profile expects codec byte 2, because that profile writes zstd.
  const Case cases[] = {
      // The 6-byte empty RLE block is below 64 bytes: never wrapped.
      {"empty RLE block", {}, BlockStrategy::Rle, {0, 0, 0, 0}},
      {"repetitive RLE block", repetitive(3000), BlockStrategy::Rle, {0, 1, 2, 2}},
      {"repetitive LZ4 block", repetitive(3000), BlockStrategy::SimdLz4, {0, 1, 2, 2}},
      // Random 64-bit values: neither LZ4 nor zstd saves their 6 bytes.
      {"random BitSlab block", random, BlockStrategy::BitSlab, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    for (int p = 0; p < 4; ++p) {
      auto block = encode_block(c.values, c.strategy, kProfiles[p]);
      ASSERT_TRUE(block) << c.name;
      EXPECT_EQ((*block)[1], c.codec[p]) << c.name << " profile " << p;
      if (c.codec[p] != 0) {
        // Bytes 2 to 5 hold payload_len; adding the 6-byte header must give exactly the block
        // size.
        EXPECT_EQ(load_u32_le(block->data() + 2) + 6u, block->size()) << c.name;
      }
      // A ceiling equal to the value count must be enough for every profile.
      auto back = decode_block_u64(*block, c.values.size());
      ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
      EXPECT_EQ(back->values, c.values) << c.name << " profile " << p;
      // consumed must equal the whole block, header and payload included.
      EXPECT_EQ(back->consumed, block->size()) << c.name << " profile " << p;
    }
  }
}

TEST(EncodeBlock, LZ4IsKeptOnlyWhenItSavesMoreThanItsHeader) {
  // RLE blocks of about 3 to 8 runs (60 to 150 bytes) whose values repeat
  // more or less: some land on either side of each line.
  std::mt19937_64 rng(12);
  int wrapped = 0, plain = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint64_t> values;
    // Each round builds 4 to 8 runs, and run r repeats its value 1 + r times.
    const int runs = 4 + static_cast<int>(rng() % 5);
    for (int r = 0; r < runs; ++r) {
      // One value in three is a full random 64-bit word, which compresses poorly; the rest are 0
      // to 3.
      const uint64_t v = rng() % 3 == 0 ? rng() : rng() % 4;
      values.insert(values.end(), 1 + r, v + r);
    }
    const auto inner = rle::compress(values);
    // The LZ4 payload is computed independently, to predict what encode_block should decide.
    const auto lz4_payload = *lz4::compress_prefixed(Bytes(inner).subspan(2));
    auto block = encode_block(values, BlockStrategy::Rle, kProfileBalanced);
    ASSERT_TRUE(block);
    // Mirrors the encoder's rule: wrap only blocks of 64 bytes or more, and only when payload + 6
    // < inner size.
    if (inner.size() >= 64 && lz4_payload.size() + 6 < inner.size()) {
      ++wrapped;
      ASSERT_EQ((*block)[1], 1);
      ASSERT_EQ(block->size(), lz4_payload.size() + 6);
    } else {
      ++plain;
      ASSERT_EQ(*block, inner);
    }
  }
  // Both counts must be nonzero, so the 400 rounds really exercise both sides of the rule.
  EXPECT_GT(wrapped, 0);
  EXPECT_GT(plain, 0);
}

TEST(EncodeBlock, ReportsTheStrategyActuallyWritten) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    BlockStrategy asked;
    BlockStrategy written;
    uint8_t tag;
  };
  // Signed words crossing zero and the 2^63 jump both push DeltaDelta back to BitSlab (tag 4), as
  // do fewer than two values.
  const Case cases[] = {
      {"delta of an arithmetic run", {10, 20, 30, 40}, BlockStrategy::DeltaDelta, BlockStrategy::DeltaDelta, 2},
      {"delta of one value", {10}, BlockStrategy::DeltaDelta, BlockStrategy::BitSlab, 4},
      {"delta of no values", {}, BlockStrategy::DeltaDelta, BlockStrategy::BitSlab, 4},
      // Int64 words counting through zero: -2, -1, 0, 1, 2.
      {"delta of signed words crossing zero", {~0ull - 1, ~0ull, 0, 1, 2}, BlockStrategy::DeltaDelta,
       BlockStrategy::BitSlab, 4},
      {"delta of a timestamp jump", {1000, 2000, 3000, (1ull << 63) + 5000, (1ull << 63) + 6000},
       BlockStrategy::DeltaDelta,
       BlockStrategy::BitSlab, 4},
      {"rle", {1, 1, 2}, BlockStrategy::Rle, BlockStrategy::Rle, 1},
      {"dict", {1, 1, 2}, BlockStrategy::Dictionary, BlockStrategy::Dictionary, 3},
      {"lz4", {1, 1, 2}, BlockStrategy::SimdLz4, BlockStrategy::SimdLz4, 5},
  };
  for (const auto& c : cases) {
    for (uint8_t profile : kProfiles) {
      auto e = encode_block_reporting(c.values, c.asked, profile);
      ASSERT_TRUE(e) << c.name;
      EXPECT_EQ(e->strategy, c.written) << c.name;
      EXPECT_EQ(e->bytes[0], c.tag) << c.name;
      // Widened u128 input must report the same strategy and produce byte-for-byte the same block
      // as the 64-bit input.
      auto wide = encode_block_reporting(zeth::testing::widen(c.values), c.asked, profile);
      ASSERT_TRUE(wide) << c.name;
      EXPECT_EQ(wide->strategy, c.written) << c.name;
      EXPECT_EQ(wide->bytes, e->bytes) << c.name;
      auto back = decode_block_u64(e->bytes, c.values.size());
      ASSERT_TRUE(back) << c.name;
      EXPECT_EQ(back->values, c.values) << c.name;
    }
  }
}

TEST(EncodeBlock, Errors) {
  const std::vector<uint64_t> few = {1, 2, 3};
  // 65536 distinct values is one more than Dictionary accepts.
  std::vector<uint64_t> distinct(65536);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = i;
  EXPECT_TRUE(fails_with(encode_block(distinct, BlockStrategy::Dictionary, kProfileArchive), ErrorKind::Internal,
                         "internal: dictionary too large"));
  // Auto (0) must be resolved before encode_block, which refuses it.
  EXPECT_TRUE(fails_with(encode_block(few, BlockStrategy::Auto, kProfileSpeed), ErrorKind::Internal,
                         "internal: unknown block strategy: 0"));
  EXPECT_TRUE(fails_with(encode_block(few, static_cast<BlockStrategy>(6), kProfileSpeed), ErrorKind::Internal,
                         "internal: unknown block strategy: 6"));
  // Profiles run 0 to 3; 4 fails even though the block would be too small to wrap.
  EXPECT_TRUE(
      fails_with(encode_block(few, BlockStrategy::Rle, 4), ErrorKind::Internal, "internal: unknown profile: 4"));
}

}  // namespace
}  // namespace zeth
