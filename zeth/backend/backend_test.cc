#include <random>
#include <string>

#include <gtest/gtest.h>
#include <zstd.h>

#include "zeth/backend/brotli.h"
#include "zeth/backend/lz4.h"
#include "zeth/backend/zstd.h"

namespace zeth {
namespace {

std::vector<uint8_t> sample_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "epsilon "};
  size_t i = 0;
  while (i < n) {
    const char* w = words[rng() % 5];
    for (size_t k = 0; w[k] && i < n; ++k) v[i++] = static_cast<uint8_t>(w[k]);
    if (rng() % 7 == 0 && i < n) v[i++] = static_cast<uint8_t>(rng());
  }
  return v;
}

TEST(Backends, RoundTripsAcrossSizes) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{70000}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    auto raw = sample_bytes(n, static_cast<unsigned>(n));

    auto l = lz4::compress_prefixed(raw);
    ASSERT_TRUE(l);
    EXPECT_EQ(*lz4::decompress_prefixed(*l, n), raw);

    auto z = zstd::compress_stream(raw, 3);
    ASSERT_TRUE(z);
    EXPECT_EQ(*zstd::decompress_stream(*z, n), raw);

    auto b = brotli::compress(raw, 9, 22);
    ASSERT_TRUE(b);
    EXPECT_EQ(*brotli::decompress(*b, n), raw);
  }
}

TEST(Backends, ZstdWithTrainedDictionary) {
  std::vector<uint8_t> samples;
  std::vector<size_t> sizes;
  for (unsigned i = 0; i < 400; ++i) {
    std::string row = "customer-" + std::to_string(i % 37) + "|order|status=shipped|region=" +
                      std::to_string(i % 5) + "|comment=quick brown fox " + std::to_string(i);
    samples.insert(samples.end(), row.begin(), row.end());
    sizes.push_back(row.size());
  }
  auto dict = zstd::train_dictionary(samples, sizes, 8192);
  ASSERT_TRUE(dict);
  auto frame = zstd::compress_with_dict(samples, *dict, 9);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*zstd::decompress_with_dict(*frame, *dict, samples.size()), samples);
  // Without its dictionary the frame does not decode.
  EXPECT_FALSE(zstd::decompress_stream(*frame, samples.size()));
  // Too few samples: no dictionary, not an error.
  EXPECT_FALSE(zstd::train_dictionary(Bytes(samples).first(10), std::vector<size_t>{10}, 8192));
}

TEST(Backends, TruncationAndLimitsAreErrors) {
  auto raw = sample_bytes(200000, 5);
  auto z = *zstd::compress_stream(raw, 3);
  auto b = *brotli::compress(raw, 9, 22);
  auto l = *lz4::compress_prefixed(raw);

  // Cut short: an error, never a short success.
  for (size_t cut : {size_t{1}, z.size() / 2, z.size() - 1}) {
    EXPECT_FALSE(zstd::decompress_stream(Bytes(z).first(cut), raw.size())) << cut;
  }
  for (size_t cut : {size_t{1}, b.size() / 2, b.size() - 1}) {
    auto r = brotli::decompress(Bytes(b).first(cut), raw.size());
    ASSERT_FALSE(r) << cut;
  }
  EXPECT_EQ(brotli::decompress(Bytes(b).first(b.size() / 2), raw.size()).error(), "unexpected end of stream");
  EXPECT_FALSE(lz4::decompress_prefixed(Bytes(l).first(l.size() - 1), raw.size()));

  // Output past the caller's limit stops the decoder.
  EXPECT_EQ(zstd::decompress_stream(z, raw.size() - 1).error(),
            "decompressed size exceeds 199999 bytes");
  EXPECT_EQ(brotli::decompress(b, 1000).error(), "decompressed size exceeds 1000 bytes");
  EXPECT_EQ(lz4::decompress_prefixed(l, 1000).error().kind(), ErrorKind::Lz4);

  // A zstd frame of zeros compresses tiny; without a recorded size it must
  // still stop at the limit instead of expanding.
  std::vector<uint8_t> zeros(8 << 20, 0);
  std::vector<uint8_t> bomb(ZSTD_compressBound(zeros.size()));
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
  bomb.resize(ZSTD_compress2(c, bomb.data(), bomb.size(), zeros.data(), zeros.size()));
  ZSTD_freeCCtx(c);
  ASSERT_EQ(ZSTD_getFrameContentSize(bomb.data(), bomb.size()), ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_LT(bomb.size(), 2000u);
  EXPECT_EQ(zstd::decompress_stream(bomb, 1 << 20).error(), "decompressed size exceeds 1048576 bytes");
  EXPECT_EQ(zstd::decompress_stream(bomb, zeros.size())->size(), zeros.size());
}

// A frame against a dictionary that records no content size decodes in
// full however far it expands, and stops at the caller's limit.
TEST(Backends, ZstdDictionaryFrameWithoutContentSize) {
  const std::vector<uint8_t> dict = sample_bytes(4096, 11);  // raw content dictionary
  struct Case {
    size_t raw_size;
    size_t max_out;
    std::string error;  // empty: decodes to the raw bytes
  };
  const Case cases[] = {
      {100, 100, ""},
      {8 << 20, 8 << 20, ""},  // expands far more than 512 times
      {8 << 20, 1 << 20, "decompressed size exceeds 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw_size);
    std::vector<uint8_t> raw(c.raw_size);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = dict[i % 64];
    std::vector<uint8_t> frame(ZSTD_compressBound(raw.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_loadDictionary(cctx, dict.data(), dict.size());
    frame.resize(ZSTD_compress2(cctx, frame.data(), frame.size(), raw.data(), raw.size()));
    ZSTD_freeCCtx(cctx);
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    auto out = zstd::decompress_with_dict(frame, dict, c.max_out);
    if (c.error.empty()) {
      ASSERT_TRUE(out) << out.error().message;
      EXPECT_EQ(*out, raw);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().stage, zstd::DictFailure::Stage::Run);
      EXPECT_EQ(out.error().message, c.error);
    }
  }
}

TEST(Backends, Lz4DeclaredSizesAreChecked) {
  // Prefix 0xFFFFFFFF over a 3-byte block: refused before any allocation.
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x61, 0x00};
  auto r = lz4::decompress_prefixed(huge, SIZE_MAX);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Lz4);
  EXPECT_EQ(lz4::decompress_prefixed(Bytes(huge).first(3), 100).error(),
            CoreError::lz4("expected another byte, found none"));
  // A block that decodes to fewer bytes than declared.
  auto l = *lz4::compress_prefixed(sample_bytes(100, 1));
  l[0] = 101;
  auto short_out = lz4::decompress_prefixed(l, 1000);
  ASSERT_FALSE(short_out);
  EXPECT_EQ(short_out.error().kind(), ErrorKind::Lz4);
  // Empty input round-trips as an empty block.
  auto empty = *lz4::compress_prefixed({});
  EXPECT_TRUE(lz4::decompress_prefixed(empty, 0)->empty());
}

}  // namespace
}  // namespace zeth
