#include "zeth/codecs/block_reader.h"

#include <bit>

#include <gtest/gtest.h>

#include "zeth/backend/brotli.h"
#include "zeth/backend/lz4.h"
#include "zeth/backend/zstd.h"
#include "zeth/byte_writer.h"
#include "zeth/codecs/alp.h"
#include "zeth/codecs/block_encoder.h"
#include "zeth/test_util.h"
#include "zeth/codecs/rle.h"

namespace zeth {
namespace {

using zeth::testing::fails_with;

// A stored block: tag, codec, u32 payload length, payload.
std::vector<uint8_t> wrapped(uint8_t tag, uint8_t codec, const std::vector<uint8_t>& payload) {
  ByteWriter w;
  w.u8(tag);
  w.u8(codec);
  w.u32(static_cast<uint32_t>(payload.size()));
  w.bytes(payload);
  return std::move(w).finish();
}

// The body of an inner block: everything from byte 2 on.
std::vector<uint8_t> body_of(const std::vector<uint8_t>& inner) { return {inner.begin() + 2, inner.end()}; }

std::vector<uint64_t> some_values() {
  std::vector<uint64_t> v;
  for (uint64_t i = 0; i < 200; ++i) v.insert(v.end(), 1 + i % 4, i % 9);
  return v;
}

// A zstd frame of RLE blocks that expands 32 KiB of input to 1 GiB of zeros:
// magic, a descriptor without content size, a 128 KiB window, then 8,192
// blocks of 131,072 repeated zero bytes (3-byte header + 1 byte each).
std::vector<uint8_t> zstd_bomb() {
  ByteWriter w;
  w.u32(0xFD2FB528u);
  w.u8(0x00);  // frame header descriptor: no content size, not single segment
  w.u8(0x38);  // window descriptor: 2^17 bytes
  constexpr uint32_t kBlocks = 8192;
  for (uint32_t b = 0; b < kBlocks; ++b) {
    const uint32_t header = (b + 1 == kBlocks ? 1u : 0u) | (1u << 1) | (131072u << 3);
    w.u8(static_cast<uint8_t>(header));
    w.u8(static_cast<uint8_t>(header >> 8));
    w.u8(static_cast<uint8_t>(header >> 16));
    w.u8(0);
  }
  return std::move(w).finish();
}

TEST(DecodeBlock, HeaderErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"no bytes", {}, ErrorKind::InvalidFile, "invalid vorn file: block too short"},
      {"one byte", {1}, ErrorKind::InvalidFile, "invalid vorn file: block too short"},
      {"codec 4", {1, 4, 0, 0, 0, 0}, ErrorKind::InvalidFile, "invalid vorn file: unknown secondary codec: 0x04"},
      {"codec 0xff", {1, 0xFF}, ErrorKind::InvalidFile, "invalid vorn file: unknown secondary codec: 0xff"},
      {"LZ4 header cut", {1, 1, 0, 0, 0}, ErrorKind::InvalidFile, "invalid vorn file: LZ4 block too short"},
      {"zstd header cut", {1, 2, 0, 0, 0}, ErrorKind::InvalidFile, "invalid vorn file: Zstd block too short"},
      {"Brotli header cut", {1, 3}, ErrorKind::InvalidFile, "invalid vorn file: Brotli block too short"},
      {"tag 7", {7, 0}, ErrorKind::InvalidFile, "invalid vorn file: unknown block tag: 0x07"},
      {"tag 0", {0, 0, 0, 0}, ErrorKind::InvalidFile, "invalid vorn file: unknown block tag: 0x00"},
      {"string block", {6, 0, 1, 0, 0, 0}, ErrorKind::InvalidFile,
       "invalid vorn file: string block (TAG 0x06) must be decompressed via string_compressor::decompress"},
      // A string block's sub-strategy byte reads as a codec first.
      {"string block, sub-strategy 9", {6, 9, 1, 0, 0, 0}, ErrorKind::InvalidFile,
       "invalid vorn file: unknown secondary codec: 0x09"},
      {"zstd payload_len past the end", {1, 2, 200, 0, 0, 0, 1, 2, 3}, ErrorKind::BufferOverflow,
       "buffer overflow: need 206 bytes, have 9"},
      {"tag 7 under zstd", wrapped(7, 2, *zstd::compress_stream(std::vector<uint8_t>{0, 0, 0, 0}, 3)),
       ErrorKind::InvalidFile, "invalid vorn file: unknown block tag: 0x07"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(fails_with(decode_block(c.block, 1000), c.kind, c.text)) << c.name;
    EXPECT_TRUE(fails_with(decode_block_u64(c.block, 1000), c.kind, c.text)) << c.name;
  }
}

TEST(DecodeBlock, SecondaryCodecFailures) {
  const auto inner = rle::compress(some_values());
  const auto body = body_of(inner);
  const auto frame = *zstd::compress_stream(body, 3);
  const auto stream = *brotli::compress(body, 5, 22);
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    size_t max_values;
    ErrorKind kind;
    std::string text;  // a prefix when it ends in '*'
  };
  const size_t small = 1000;
  const std::string limit = std::to_string(inner_size_limit(small) - 2);
  std::vector<uint8_t> lz4_huge = *lz4::compress_prefixed(body);
  lz4_huge[0] = lz4_huge[1] = lz4_huge[2] = lz4_huge[3] = 0xFF;
  const Case cases[] = {
      {"zstd frame cut short", wrapped(1, 2, {frame.begin(), frame.end() - 3}), 10000, ErrorKind::Internal,
       "internal: zstd decompress: truncated frame"},
      {"zstd garbage", wrapped(1, 2, {1, 2, 3, 4, 5, 6, 7, 8}), 10000, ErrorKind::Internal,
       "internal: zstd decompress: *"},
      {"zstd bomb", wrapped(1, 2, zstd_bomb()), small, ErrorKind::Internal,
       "internal: zstd decompress: decompressed size exceeds " + limit + " bytes"},
      {"Brotli stream cut short", wrapped(1, 3, {stream.begin(), stream.end() - 2}), 10000, ErrorKind::Internal,
       "internal: brotli decompress: *"},
      {"Brotli bomb", wrapped(1, 3, *brotli::compress(std::vector<uint8_t>(4 << 20, 0), 1, 22)), small,
       ErrorKind::Internal, "internal: brotli decompress: decompressed size exceeds " + limit + " bytes"},
      {"LZ4 length prefix 0xFFFFFFFF", wrapped(1, 1, lz4_huge), 10000, ErrorKind::Lz4, "lz4 error: *"},
      {"LZ4 payload without its length", wrapped(1, 1, {1, 2, 3}), 10000, ErrorKind::Lz4, "lz4 error: *"},
      {"LZ4 garbage", wrapped(1, 1, {9, 0, 0, 0, 0xF0, 0x01}), 10000, ErrorKind::Lz4, "lz4 error: *"},
  };
  for (const auto& c : cases) {
    auto r = decode_block(c.block, c.max_values);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().to_string();
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(r.error().to_string().starts_with(c.text.substr(0, c.text.size() - 1)))
          << c.name << ": " << r.error().to_string();
    } else {
      EXPECT_EQ(r.error().to_string(), c.text) << c.name;
    }
  }
}

TEST(DecodeBlock, EveryCodecUnwraps) {
  const auto values = some_values();
  const auto inner = rle::compress(values);
  const auto body = body_of(inner);
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
  };
  const Case cases[] = {
      {"none", inner},
      {"LZ4", wrapped(1, 1, *lz4::compress_prefixed(body))},
      {"zstd", wrapped(1, 2, *zstd::compress_stream(body, 3))},
      // Never written, always read.
      {"Brotli", wrapped(1, 3, *brotli::compress(body, 9, 22))},
  };
  for (const auto& c : cases) {
    auto stored = c.block;
    stored.insert(stored.end(), {0xAB, 0xCD});  // the next block's bytes
    auto r = decode_block(stored, values.size());
    ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(r->values, zeth::testing::widen(values)) << c.name;
    // The stored block's own length, whatever the codec.
    EXPECT_EQ(r->consumed, c.block.size()) << c.name;
    auto low = decode_block_u64(stored, values.size());
    ASSERT_TRUE(low) << c.name;
    EXPECT_EQ(low->values, values) << c.name;
  }
}

TEST(DecodeBlock, TheCeilingBoundsEveryCodec) {
  const auto values = some_values();  // 500 values
  for (uint8_t profile : {kProfileSpeed, kProfileBalanced, kProfileArchive}) {
    const auto block = *encode_block(values, BlockStrategy::Rle, profile);
    EXPECT_TRUE(decode_block(block, values.size()));
    EXPECT_TRUE(fails_with(decode_block(block, values.size() - 1), ErrorKind::InvalidFile,
                           "invalid vorn file: block holds 500 values, more than the 499 expected"))
        << int{profile};
  }
}

// Records what a decoder hands over and holds it to the sink's contract:
// one begin() first, then exactly as many values as it announced.
template <class Word>
class RecordingSink final : public ValueSink<Word> {
 public:
  void begin(size_t count) override {
    EXPECT_EQ(begins, 0) << "begin() twice";
    EXPECT_TRUE(values.empty()) << "values before begin()";
    ++begins;
    announced = count;
  }
  void put(std::span<const Word> v) override {
    values.insert(values.end(), v.begin(), v.end());
    written = values.size();
  }
  void fill(Word v, size_t n) override {
    values.insert(values.end(), n, v);
    written = values.size();
  }
  void put_looked_up(std::span<const Word> table, const uint64_t* indices, size_t n) override {
    ++lookups;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_LT(indices[i], table.size());
      values.push_back(table[indices[i]]);
    }
    written = values.size();
  }
  // With `offer`, values may be written in place: into room the sink
  // holds after the ones it has, which only counts once put_written().
  Word* slots(size_t n) override {
    if (!offer) return nullptr;
    EXPECT_LE(n, 64u);
    values.resize(written + n);
    offered = n;
    return values.data() + written;
  }
  void put_written(size_t n) override {
    EXPECT_EQ(n, offered);
    written += n;
    values.resize(written);
    ++in_place;
  }

  bool offer = false;
  int begins = 0;
  size_t announced = 0;
  size_t lookups = 0;
  size_t offered = 0;
  size_t written = 0;
  size_t in_place = 0;
  std::vector<Word> values;
};

// Every codec, bare and under every secondary codec, hands the values that
// decode_block returns to a sink, in order, after announcing their number.
TEST(DecodeBlockInto, EveryCodecFillsASink) {
  std::vector<uint64_t> runs, codes, wide;
  for (uint64_t i = 0; i < 3000; ++i) {
    runs.push_back(i / 700);
    codes.push_back((i * 7919) % 37);
    wide.push_back(i % 200 == 0 ? (uint64_t{1} << 60) + i : 1000 + i * 3);  // outliers now and then
  }
  std::vector<double> prices;
  for (int i = 0; i < 1000; ++i) prices.push_back(static_cast<double>(i % 97) + 0.25 * (i % 4));
  struct Case {
    std::string name;
    std::vector<uint8_t> block;
    std::vector<uint64_t> values;
  };
  std::vector<Case> cases;
  for (uint8_t profile : {kProfileSpeed, kProfileBalanced, kProfileArchive}) {
    const std::string p = "/profile " + std::to_string(profile);
    cases.push_back({"rle" + p, *encode_block(runs, BlockStrategy::Rle, profile), runs});
    cases.push_back({"delta" + p, *encode_block(wide, BlockStrategy::DeltaDelta, profile), wide});
    cases.push_back({"dictionary" + p, *encode_block(codes, BlockStrategy::Dictionary, profile), codes});
    cases.push_back({"bitslab" + p, *encode_block(wide, BlockStrategy::BitSlab, profile), wide});
    cases.push_back({"lz4" + p, *encode_block(codes, BlockStrategy::SimdLz4, profile), codes});
  }
  std::vector<uint64_t> price_bits;
  for (double d : prices) price_bits.push_back(std::bit_cast<uint64_t>(d));
  cases.push_back({"alp", **alp::compress(prices, false), price_bits});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink<uint64_t> low;
    auto consumed = decode_block_into(c.block, c.values.size(), low);
    ASSERT_TRUE(consumed) << consumed.error().to_string();
    EXPECT_EQ(*consumed, c.block.size());
    EXPECT_EQ(low.begins, 1);
    EXPECT_EQ(low.announced, c.values.size());
    EXPECT_EQ(low.values, c.values);
    RecordingSink<u128> words;
    ASSERT_TRUE(decode_block_into(c.block, c.values.size(), words));
    EXPECT_EQ(words.values, zeth::testing::widen(c.values));
    if (c.name.starts_with("dictionary")) {
      EXPECT_GT(low.lookups, 0u);
    }
    // A sink that offers its memory gets the same values, written in place
    // by the decoders that can (BitSlab, outliers patched there too).
    RecordingSink<uint64_t> in_place;
    in_place.offer = true;
    ASSERT_TRUE(decode_block_into(c.block, c.values.size(), in_place));
    EXPECT_EQ(in_place.values, c.values);
    // (ALP over BitSlab mantissas: written in place, then made values there.)
    if (c.name.starts_with("bitslab") || (c.name == "alp" && c.block[16] == kTagBitSlab)) {
      EXPECT_GT(in_place.in_place, 0u);
    }
    // The ceiling is checked before anything reaches the sink.
    RecordingSink<uint64_t> refused;
    EXPECT_FALSE(decode_block_into(c.block, c.values.size() - 1, refused));
    EXPECT_EQ(refused.begins, 0);
  }
}

TEST(DecodeInnerBlock, DispatchesOnTheTagAlone) {
  const std::vector<uint64_t> v = {4, 4, 4, 9};
  auto inner = rle::compress(v);
  inner[1] = 7;  // byte 1 is not read here
  auto r = decode_inner_block(inner, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->values, zeth::testing::widen(v));
  EXPECT_TRUE(fails_with(decode_inner_block(std::vector<uint8_t>{8, 0}, 10), ErrorKind::InvalidFile,
                         "invalid vorn file: unknown block tag: 0x08"));
}

}  // namespace
}  // namespace zeth
