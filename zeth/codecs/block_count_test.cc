/*
 * Tests that block_value_count reports, without decoding, the number of values decode_block would
 * produce. It checks every inner codec, both bare and wrapped in each secondary codec, with
 * trailing bytes after the block. It checks that a huge declared count is returned as read, not
 * allocated. It checks that malformed headers fail with decode_block's own errors. The helpers
 * wrapped, encoded and rle_runs build the blocks these cases use.
 */
#include "zeth/codecs/block_count.h"

#include <gtest/gtest.h>

#include "zeth/backend/brotli.h"
#include "zeth/backend/lz4.h"
#include "zeth/backend/zstd.h"
#include "zeth/byte_writer.h"
#include "zeth/codecs/alp.h"
#include "zeth/codecs/block_encoder.h"
#include "zeth/codecs/block_reader.h"
#include "zeth/test_util.h"

namespace zeth {
namespace {

using zeth::testing::fails_with;

// `inner` stored under secondary codec `codec` (1 LZ4, 2 zstd, 3 Brotli),
// whatever it saves.
std::vector<uint8_t> wrapped(const std::vector<uint8_t>& inner, uint8_t codec) {
  // The payload compresses the inner block from byte 2 on; tag and codec byte live in the stored
  // header instead.
  const Bytes body = Bytes(inner).subspan(2);
  // Any codec other than LZ4 or zstd goes to Brotli. The block is wrapped even when the payload is
  // larger, unlike encode_block, which keeps a codec only when it saves bytes.
  std::vector<uint8_t> payload = codec == kCodecLz4    ? *lz4::compress_prefixed(body)
                                 : codec == kCodecZstd ? *zstd::compress_stream(body, 3)
                                                       : *brotli::compress(body, 5, 22);
  ByteWriter w;
  w.u8(inner[0]);
  w.u8(codec);
  // payload_len counts only the compressed bytes, so the stored block is 6 + payload.size() bytes
  // long.
  w.u32(static_cast<uint32_t>(payload.size()));
  w.bytes(payload);
  return std::move(w).finish();
}

std::vector<uint8_t> encoded(const std::vector<uint64_t>& values, BlockStrategy strategy) {
  // Profile 0 never adds a secondary codec, so the result is the bare inner block; on failure the
  // test is marked failed and an empty vector is returned.
  auto block = encode_block(std::span<const uint64_t>(values), strategy, 0);
  EXPECT_TRUE(block.has_value());
  return block ? *block : std::vector<uint8_t>{};
}

// Runs of the given lengths (a length of 0 adds nothing).
std::vector<uint8_t> rle_runs(const std::vector<uint16_t>& lengths) {
  ByteWriter w;
  w.u8(kTagRle);
  w.u8(kCodecNone);
  // The run count includes zero-length runs, so they are stored and must add nothing: {0, 5, 0,
  // 65535, 0} holds five runs and 65540 values.
  w.u32(static_cast<uint32_t>(lengths.size()));
  for (uint16_t n : lengths) {
    w.u64(n + 7);
    w.u64(0);
    w.u16(n);
  }
  return std::move(w).finish();
}

// The count read from the header is the number of values decode_block
// gives, for every inner codec, bare and under every secondary codec, with
// the buffer continuing past the block.
TEST(BlockValueCount, IsWhatDecodingYields) {
  std::vector<uint64_t> values(1000);
  // Values span only 1000000 to 1000010, a spread every strategy can encode.
  for (size_t i = 0; i < values.size(); ++i) values[i] = 1000000 + (i * 37) % 11;
  std::vector<double> decimals(300);
  for (size_t i = 0; i < decimals.size(); ++i) decimals[i] = static_cast<double>(i) + 0.25;
  const auto alp = alp::compress(decimals, false);
  // The second check requires that ALP produced a block, not just that the call succeeded.
  ASSERT_TRUE(alp && *alp);

  struct Inner {
    const char* name;
    std::vector<uint8_t> block;
  };
  const std::vector<Inner> inners = {
      {"rle", encoded(values, BlockStrategy::Rle)},
      {"rle with empty runs", rle_runs({0, 5, 0, 65535, 0})},
      {"delta", encoded(values, BlockStrategy::DeltaDelta)},
      {"dictionary", encoded(values, BlockStrategy::Dictionary)},
      {"bitslab", encoded(values, BlockStrategy::BitSlab)},
      {"lz4 values", encoded(values, BlockStrategy::SimdLz4)},
      {"alp", **alp},
      {"no values", encoded({}, BlockStrategy::BitSlab)},
  };
  for (const Inner& inner : inners) {
    for (uint8_t codec : {kCodecNone, kCodecLz4, kCodecZstd, kCodecBrotli}) {
      SCOPED_TRACE(std::string(inner.name) + ", codec " + std::to_string(codec));
      std::vector<uint8_t> block = codec == kCodecNone ? inner.block : wrapped(inner.block, codec);
      // Trailing bytes make both functions stop at the block's own end instead of reading to the
      // end of the buffer.
      block.insert(block.end(), 40, 0xAB);  // the next block, or the footer
      // 100000 is above every inner's value count, including the 65540 of the RLE case, so the
      // ceiling never refuses.
      auto decoded = decode_block(block, 100000);
      ASSERT_TRUE(decoded) << decoded.error().to_string();
      EXPECT_EQ(block_value_count(block, 100000), decoded->values.size());
    }
  }
}

// The count is read, not acted on: a header that declares four billion
// values in a few bytes costs nothing to count.
TEST(BlockValueCount, TakesADeclaredCountWithoutAllocatingIt) {
  std::vector<uint8_t> slab = encoded({1, 2, 3}, BlockStrategy::BitSlab);
  // Overwrites the four bytes at offset 3 with 0xff, so the header declares 4294967295 values.
  slab = zeth::testing::patched(slab, 3, {0xff, 0xff, 0xff, 0xff});
  for (uint8_t codec : {kCodecNone, kCodecLz4, kCodecZstd, kCodecBrotli}) {
    const auto block = codec == kCodecNone ? slab : wrapped(slab, codec);
    // max_values of 3 is far below the declared count, yet the count is returned rather than
    // refused or allocated.
    EXPECT_EQ(block_value_count(block, 3), 4294967295u) << int{codec};
  }
}

TEST(BlockValueCount, RefusesWhatNoDecoderReads) {
  // An LZ4 block of two literals where 25 bytes are declared.
  const std::vector<uint8_t> lz4_short = {kTagBitSlab, kCodecLz4, 7, 0, 0, 0, 25, 0, 0, 0, 0x20, 'a', 'b'};
  // For "payload past the end", payload_len 9 needs 6 + 9 = 15 bytes while the block has only 7.
  const zeth::testing::MalformedCase cases[] = {
      {"one byte", {kTagBitSlab}, ErrorKind::InvalidFile, "invalid vorn file: block too short"},
      {"unknown codec", {kTagBitSlab, 4, 0, 0}, ErrorKind::InvalidFile,
       "invalid vorn file: unknown secondary codec: 0x04"},
      {"string block", {kTagString, 0, 3, 0, 0, 0}, ErrorKind::InvalidFile,
       "invalid vorn file: string block (TAG 0x06) must be decompressed via string_compressor::decompress"},
      {"unknown tag", {7, 0, 3, 0, 0, 0}, ErrorKind::InvalidFile, "invalid vorn file: unknown block tag: 0x07"},
      {"count cut short", {kTagBitSlab, 0, 8, 3, 0}, ErrorKind::Io, "io error: failed to fill whole buffer"},
      {"runs cut short", {kTagRle, 0, 2, 0, 0, 0, 1, 2, 3}, ErrorKind::Io, "io error: failed to fill whole buffer"},
      {"wrapped header cut short", {kTagBitSlab, kCodecZstd, 9}, ErrorKind::InvalidFile,
       "invalid vorn file: Zstd block too short"},
      {"payload past the end", {kTagBitSlab, kCodecLz4, 9, 0, 0, 0, 1}, ErrorKind::BufferOverflow,
       "buffer overflow: need 15 bytes, have 7"},
      {"LZ4 payload ends early", lz4_short, ErrorKind::Lz4,
       "lz4 error: malformed block: the compressed data is corrupt or does not fit the declared size of 25 bytes"},
      {"zstd payload that is no frame", {kTagBitSlab, kCodecZstd, 4, 0, 0, 0, 1, 2, 3, 4}, ErrorKind::Internal,
       "internal: zstd decompress: Unknown frame descriptor"},
  };
  for (const auto& c : cases) {
    // Each case must fail with exactly the kind and text decode_block gives for the same bytes.
    EXPECT_TRUE(fails_with(block_value_count(c.block, c.max_values), c.kind, c.text)) << c.name;
  }
}

}  // namespace
}  // namespace zeth
