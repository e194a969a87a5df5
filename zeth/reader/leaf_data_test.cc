/*
 * Tests that each word tag narrows correctly through both reconstruct_array and
 * reconstruct_from_words, that float bit patterns survive unchanged, and that tags without a word
 * form are refused with one shared error. They also check that 64-bit tags reuse the vector's
 * memory, and that blocks put out of order match a single narrowing. Further cases confirm that a
 * block sink refuses values past its announcement without touching its neighbour, that decimal
 * words keep their raw bytes, and that every LeafData variant is counted.
 */
#include "zeth/reader/leaf_data.h"

#include <bit>
#include <cstring>

#include <gtest/gtest.h>

#include "zeth/reader/reader_test_util.h"

namespace zeth::reader {
namespace {

using testing::json_array;
using testing::same_array;

// Zero-extends the 32-bit pattern into a word, the way Float32 values are stored.
uint64_t bits_of(float f) { return std::bit_cast<uint32_t>(f); }
uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

TEST(ReconstructArray, NarrowsEachWordTag) {
  struct Case {
    const char* name;
    std::vector<uint64_t> words;
    DtypeTag tag;
    std::shared_ptr<arrow::DataType> type;
    std::string expected;
  };
  // Every case starts from words with high bits set beyond the width, so 0x123400008000 as Int16
  // keeps 0x8000, which is -32768.
  const Case cases[] = {
      {"uint8 keeps the low byte", {256, 255, 0x1FF}, DtypeTag::UInt8, arrow::uint8(), "[0, 255, 255]"},
      {"uint16", {0x10000, 0xFFFF}, DtypeTag::UInt16, arrow::uint16(), "[0, 65535]"},
      {"uint32", {0x100000005ULL, 0xFFFFFFFF}, DtypeTag::UInt32, arrow::uint32(), "[5, 4294967295]"},
      {"uint64", {~0ULL, 0}, DtypeTag::UInt64, arrow::uint64(), "[18446744073709551615, 0]"},
      {"int8 two's complement", {255, 128, 127}, DtypeTag::Int8, arrow::int8(), "[-1, -128, 127]"},
      {"int16 ignores high bits", {0x123400008000ULL, 0xFFFF}, DtypeTag::Int16, arrow::int16(), "[-32768, -1]"},
      {"int32", {0xFFFFFFFF, 0x80000000}, DtypeTag::Int32, arrow::int32(), "[-1, -2147483648]"},
      {"int64", {~0ULL, 1ULL << 63}, DtypeTag::Int64, arrow::int64(), "[-1, -9223372036854775808]"},
      {"float32 from the low 32 bits", {bits_of(1.0f) | (7ULL << 32), bits_of(-2.5f)}, DtypeTag::Float32,
       arrow::float32(), "[1.0, -2.5]"},
      {"float64", {bits_of(0.5), bits_of(-1e300)}, DtypeTag::Float64, arrow::float64(), "[0.5, -1e300]"},
      {"boolean: any non-zero word is true", {2, 0, 1, 1ULL << 40}, DtypeTag::Boolean, arrow::boolean(),
       "[true, false, true, true]"},
      {"date32 before 1970", {0xFFFFFFFF, 0}, DtypeTag::Date32, arrow::date32(), "[-1, 0]"},
      {"date64 before 1970", {static_cast<uint64_t>(-86400000LL)}, DtypeTag::Date64, arrow::date64(),
       "[-86400000]"},
      {"timestamp seconds", {static_cast<uint64_t>(-5LL)}, DtypeTag::TimestampSecond,
       arrow::timestamp(arrow::TimeUnit::SECOND), "[-5]"},
      {"timestamp millis", {7}, DtypeTag::TimestampMillis, arrow::timestamp(arrow::TimeUnit::MILLI), "[7]"},
      {"timestamp micros", {8}, DtypeTag::TimestampMicros, arrow::timestamp(arrow::TimeUnit::MICRO), "[8]"},
      {"timestamp nanos", {9}, DtypeTag::TimestampNanos, arrow::timestamp(arrow::TimeUnit::NANO), "[9]"},
      {"no words", {}, DtypeTag::Int16, arrow::int16(), "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto expected = json_array(c.type, c.expected);
    auto copied = reconstruct_array(c.words, c.tag);
    ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
    EXPECT_TRUE(same_array(**copied, *expected)) << (*copied)->ToString();
    EXPECT_EQ((*copied)->null_count(), 0);
    // Slot 0 is the validity bitmap, which must stay absent.
    EXPECT_EQ((*copied)->data()->buffers[0], nullptr);
    // Passes a copy, since reconstruct_from_words empties the vector it takes.
    auto moved = reconstruct_from_words(std::vector<uint64_t>(c.words), c.tag);
    ASSERT_TRUE(moved.has_value()) << moved.error().to_string();
    EXPECT_TRUE(same_array(**moved, *expected)) << (*moved)->ToString();
  }
}

TEST(ReconstructArray, FloatBitPatternsSurvive) {
  // A NaN with payload bits checks that values are copied bit for bit rather than through
  // floating-point arithmetic.
  const double nan_payload = std::bit_cast<double>(0x7FF8000000000123ULL);
  const std::vector<uint64_t> words = {bits_of(-0.0), bits_of(nan_payload), bits_of(5e-324),
                                       bits_of(-std::numeric_limits<double>::infinity())};
  auto array = reconstruct_array(words, DtypeTag::Float64);
  ASSERT_TRUE(array.has_value());
  const auto& d = static_cast<const arrow::DoubleArray&>(**array);
  for (size_t i = 0; i < words.size(); ++i) EXPECT_EQ(std::bit_cast<uint64_t>(d.Value(i)), words[i]) << i;

  const std::vector<uint64_t> singles = {bits_of(-0.0f), 0x7FC00001, bits_of(1e-45f)};
  auto f = reconstruct_array(singles, DtypeTag::Float32);
  ASSERT_TRUE(f.has_value());
  const auto& fa = static_cast<const arrow::FloatArray&>(**f);
  for (size_t i = 0; i < singles.size(); ++i) EXPECT_EQ(std::bit_cast<uint32_t>(fa.Value(i)), singles[i]) << i;
}

TEST(ReconstructArray, RefusesTagsWithoutWordForm) {
  // Decimal128 is listed because reconstruct_array refuses it even though the builder accepts it.
  const DtypeTag tags[] = {DtypeTag::Decimal128,      DtypeTag::Utf8,          DtypeTag::LargeBinary,
                           DtypeTag::Offsets,         DtypeTag::StructContainer, DtypeTag::ListContainer,
                           DtypeTag::MapContainer};
  for (DtypeTag tag : tags) {
    SCOPED_TRACE(format_dtype(tag));
    const std::vector<uint64_t> words = {1, 2};
    auto array = reconstruct_array(words, tag);
    ASSERT_FALSE(array.has_value());
    EXPECT_EQ(array.error().to_string(),
              std::string("internal: reconstruct_array: unsupported dtype_tag ") + std::string(format_dtype(tag)));
    auto moved = reconstruct_from_words(std::vector<uint64_t>(words), tag);
    ASSERT_FALSE(moved.has_value());
    // The moving path falls back to reconstruct_array for these tags, so both errors must be
    // equal.
    EXPECT_EQ(moved.error(), array.error());
  }
}

TEST(ReconstructFromWords, SixtyFourBitTagsTakeTheWordsWithoutCopy) {
  const DtypeTag tags[] = {DtypeTag::UInt64,          DtypeTag::Int64,           DtypeTag::Float64,
                           DtypeTag::Date64,          DtypeTag::TimestampSecond, DtypeTag::TimestampMillis,
                           DtypeTag::TimestampMicros, DtypeTag::TimestampNanos};
  for (DtypeTag tag : tags) {
    SCOPED_TRACE(format_dtype(tag));
    std::vector<uint64_t> words = {1, 2, 3};
    // Taken before the move; the vector's heap block travels with it, so matching pointers prove
    // no copy was made.
    const uint8_t* memory = reinterpret_cast<const uint8_t*>(words.data());
    auto array = reconstruct_from_words(std::move(words), tag);
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ((*array)->data()->buffers[1]->data(), memory);
    EXPECT_EQ((*array)->length(), 3);
  }
}

// Blocks written at arbitrary positions, bit-packed Booleans included, give
// the same array as one narrowing of all the words.
TEST(LeafArrayBuilder, BlocksAtAnyPositionMatchOneCopy) {
  std::vector<uint64_t> words(77);
  // Some words are 0, giving false Booleans, and the rest have high bits that narrowing must drop.
  for (size_t i = 0; i < words.size(); ++i) words[i] = (i * 2654435761u) % 5 == 0 ? 0 : i * 0x9E3779B97F4A7C15ULL;
  // Boundaries such as 3, 4, 13 and 29 fall inside bytes, so Boolean blocks share edge bytes and
  // exercise pack_bits' leading and trailing loops.
  const std::vector<size_t> cuts = {0, 3, 4, 13, 21, 29, 30, 70, 77};
  const DtypeTag tags[] = {DtypeTag::Boolean, DtypeTag::Int8, DtypeTag::UInt16, DtypeTag::Float32,
                           DtypeTag::Int64};
  for (DtypeTag tag : tags) {
    SCOPED_TRACE(format_dtype(tag));
    auto builder = LeafArrayBuilder::make(tag, words.size());
    ASSERT_TRUE(builder.has_value());
    // Out of order, as parallel tasks may finish.
    for (size_t k = cuts.size() - 1; k > 0; --k) {
      builder->put(cuts[k - 1], std::span(words).subspan(cuts[k - 1], cuts[k] - cuts[k - 1]));
    }
    auto built = std::move(*builder).finish();
    auto expected = reconstruct_array(words, tag);
    ASSERT_TRUE(expected.has_value());
    EXPECT_TRUE(same_array(*built, **expected));
  }
}

// A block's sink writes only the values its decoder announced, inside the
// block's own range: a decoder that hands over more (or starts before
// announcing) is refused and the neighbouring block's values stay as they
// are, since neighbours are written by other threads at the same time.
TEST(LeafBlockSink, WritesOnlyTheAnnouncedValues) {
  // Prefilled into all six values, so any write outside the sink's block would show up as a
  // changed mark.
  constexpr uint64_t kMark = 0xAB;
  struct Case {
    const char* name;
    size_t announced;  // what begin() says; SIZE_MAX: begin() is not called
    size_t given;      // values then put
    bool refused;
  };
  const Case cases[] = {
      {"as announced", 3, 3, false},
      {"fewer than announced", 3, 2, false},
      {"one more than announced", 3, 4, true},
      {"announced past the builder", 9, 3, true},
      {"values before begin()", SIZE_MAX, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two blocks of three values: the sink writes the first, the second is
    // already there.
    auto builder = LeafArrayBuilder::make(DtypeTag::UInt64, 6);
    ASSERT_TRUE(builder.has_value());
    const std::vector<uint64_t> marks(6, kMark);
    builder->put(0, std::span<const uint64_t>(marks));
    LeafBlockSink<uint64_t> sink(*builder, 0);
    // Without begin(), end_ equals start_ 0, so even a single value overruns.
    if (c.announced != SIZE_MAX) sink.begin(c.announced);
    const std::vector<uint64_t> values = {1, 2, 3, 4};
    sink.put(std::span<const uint64_t>(values).first(c.given));
    EXPECT_EQ(sink.overrun(), c.refused);
    if (!c.refused) {
      EXPECT_EQ(sink.written(), c.given);
      // In-place slots past the announcement are refused too.
      EXPECT_EQ(sink.slots(c.announced - c.given + 1), nullptr);
    }
    auto built = std::move(*builder).finish();
    const auto& a = static_cast<const arrow::UInt64Array&>(*built);
    // Values 3 to 5 keep the mark in every case; a refused put writes none of its span rather than
    // part of it.
    for (int64_t i = 3; i < 6; ++i) EXPECT_EQ(a.Value(i), kMark) << i;
  }
}

TEST(DecimalArray, KeepsRawWordsAsDecimal38Scale10) {
  // The words include all-ones and high-bit patterns, checking that the 16 raw bytes come back
  // unchanged.
  const std::vector<u128> words = {0, 1, ~u128{0}, make_u128(0, 1ULL << 63), make_u128(12345, 678)};
  auto array = decimal_array(words);
  ASSERT_TRUE(array.has_value());
  EXPECT_TRUE((*array)->type()->Equals(arrow::decimal128(38, 10)));
  ASSERT_EQ((*array)->length(), 5);
  const auto& d = static_cast<const arrow::Decimal128Array&>(**array);
  for (size_t i = 0; i < words.size(); ++i) {
    u128 got;
    std::memcpy(&got, d.GetValue(static_cast<int64_t>(i)), 16);
    EXPECT_TRUE(got == words[i]) << i;
  }
}

TEST(LeafValueCount, CountsEveryVariant) {
  auto a = json_array(arrow::utf8(), R"(["x", "y"])");
  auto b = json_array(arrow::utf8(), R"(["z"])");
  EXPECT_EQ(leaf_value_count(LeafData{LeafWords{1, 2, 3}}), 3u);
  EXPECT_EQ(leaf_value_count(LeafData{LeafArrays{a, b}}), 3u);
  EXPECT_EQ(leaf_value_count(LeafData{LeafArray{a}}), 2u);
  // An empty LeafArrays counts as 0 values.
  EXPECT_EQ(leaf_value_count(LeafData{LeafArrays{}}), 0u);
}

}  // namespace
}  // namespace zeth::reader
