/*
 * Checks the tag-1 RLE codec against hand-built blocks: golden byte layouts for both encoders,
 * decoding back to 128-bit and 64-bit words, and zero-length runs. It also checks the error kind
 * and text for a bad tag, an oversized run count, a block over the value ceiling and each
 * truncation.
 */
#include "zeth/codecs/rle.h"

#include <gtest/gtest.h>

#include "zeth/byte_writer.h"
#include "zeth/test_util.h"

namespace zeth::rle {
namespace {

using zeth::testing::fails_with;
using zeth::testing::prefixes;

struct Run {
  u128 value;
  uint16_t length;
};

// Writes tag 1, codec 0 and the run count, then 18 bytes per run (value, then u16 length). Lengths
// are not checked, so it can build blocks the encoder never writes, such as zero-length runs.
std::vector<uint8_t> block_of(std::initializer_list<Run> runs) {
  ByteWriter w;
  w.u8(1);
  w.u8(0);
  w.u32(static_cast<uint32_t>(runs.size()));
  for (const Run& r : runs) {
    w.u128v(r.value);
    w.u16(r.length);
  }
  return std::move(w).finish();
}

TEST(Rle, GoldenLayouts) {
  struct Case {
    const char* name;
    std::vector<u128> values;
    std::vector<uint8_t> block;
  };
  // 70,000 = 65,535 + 4,465, so the encoder must split this column into two runs of the same
  // value.
  std::vector<u128> seventy_thousand(70000, make_u128(7, 1));
  const Case cases[] = {
      {"empty", {}, {1, 0, 0, 0, 0, 0}},
      {"runs", {7, 7, 9, kU128Max, kU128Max, kU128Max}, block_of({{7, 2}, {9, 1}, {kU128Max, 3}})},
      {"alternating: one run per value", {1, 2, 1, 2}, block_of({{1, 1}, {2, 1}, {1, 1}, {2, 1}})},
      // A run length is a u16: 65,535 is the longest run.
      {"70,000 equal values", seventy_thousand, block_of({{make_u128(7, 1), 65535}, {make_u128(7, 1), 4465}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compress(c.values), c.block) << c.name;
    // The ceiling equals the value count exactly; the empty case decodes with a ceiling of 0.
    auto back = decompress<u128>(c.block, c.values.size());
    ASSERT_TRUE(back) << c.name << ": " << back.error().to_string();
    EXPECT_EQ(back->values, c.values) << c.name;
    EXPECT_EQ(back->consumed, c.block.size()) << c.name;
    auto low = decompress<uint64_t>(c.block, c.values.size());
    ASSERT_TRUE(low) << c.name;
    EXPECT_EQ(low->values, zeth::testing::low_halves(c.values)) << c.name;
  }
}

TEST(Rle, SixtyFourBitEncoderWritesTheSameBlock) {
  const std::vector<uint64_t> v = {0, 0, 0, ~0ull, ~0ull, 5, 0};
  EXPECT_EQ(compress(v), compress(zeth::testing::widen(v)));
}

TEST(Rle, ZeroLengthRunsAddNothing) {
  // Zero-length runs add 0 to the ceiling sum and fill nothing, which leaves only the two 4s.
  auto back = decompress<u128>(block_of({{3, 0}, {4, 2}, {5, 0}}), 10);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->values, (std::vector<u128>{4, 4}));
}

TEST(Rle, MalformedBlocks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    ErrorKind kind;
    std::string text;
    size_t max_values = 1u << 20;
  };
  auto huge_count = block_of({{1, 1}});
  // Bytes 2 to 5 hold run_count. All 0xFF asks for 18 * 4294967295 bytes of runs, which the
  // 24-byte block cannot supply, so the read fails before any length is summed.
  huge_count[2] = huge_count[3] = huge_count[4] = huge_count[5] = 0xFF;
  const Case cases[] = {
      {"empty", {}, ErrorKind::InvalidFile, "invalid vorn file: not an RLE block"},
      {"other tag", {2, 0, 0, 0, 0, 0}, ErrorKind::InvalidFile, "invalid vorn file: not an RLE block"},
      {"run_count past the end", huge_count, ErrorKind::Io, "io error: failed to fill whole buffer"},
      // 18 bytes can stand for 65,535 values: the ceiling stops a block of a
      // few thousand runs from asking for gigabytes.
      {"more values than allowed", block_of({{1, 65535}, {2, 65535}}), ErrorKind::InvalidFile,
       "invalid vorn file: block holds 131070 values, more than the 100000 expected", 100000},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(fails_with(decompress<u128>(c.block, c.max_values), c.kind, c.text)) << c.name;
    EXPECT_TRUE(fails_with(decompress<uint64_t>(c.block, c.max_values), c.kind, c.text)) << c.name;
  }
}

TEST(Rle, EveryTruncationFails) {
  const auto good = block_of({{1, 3}, {2, 4}});
  // Cuts under 6 bytes stop at the run_count read and longer ones stop at the run bytes; both give
  // the Io error.
  for (const auto& cut : prefixes(good)) {
    if (cut.empty()) {
      EXPECT_TRUE(
          fails_with(decompress<u128>(cut, 100), ErrorKind::InvalidFile, "invalid vorn file: not an RLE block"));
    } else {
      EXPECT_TRUE(fails_with(decompress<u128>(cut, 100), ErrorKind::Io, "io error: failed to fill whole buffer"))
          << "prefix " << cut.size();
    }
  }
}

}  // namespace
}  // namespace zeth::rle
