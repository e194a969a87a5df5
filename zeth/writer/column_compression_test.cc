/*
 * Tests for column compression that build small Arrow arrays and run them through compress_column,
 * compress_decimal_column and compress_leaf_column. Most cases decode every block back and compare
 * the words with the array's own words. They also check each block's footer: value range, CRC-32,
 * column id, dtype tag and reserved field. Other cases pin the strategy each block records, how
 * rows split into 65,536-row segments, Decimal128 rescaling to scale 10, and the exact error text
 * for refused types, nulls and a forced Dictionary that cannot fit.
 */
#include "zeth/writer/column_compression.h"

#include <bit>
#include <cstring>
#include <random>

#include <functional>

#include <arrow/api.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/codecs/classifier.h"
#include "zeth/codecs/dictionary.h"
#include "zeth/test_util.h"
#include "zeth/writer/writer_test_util.h"
#include "zeth/codecs/block_reader.h"

namespace zeth::writer {
namespace {

using testing::arr;
using testing::batch_of;
using testing::reference_crc32;

// Short names for the strategies the cases expect a block to record, compared after a cast to
// uint16_t.
constexpr auto kRle = BlockStrategy::Rle;
constexpr auto kDelta = BlockStrategy::DeltaDelta;
constexpr auto kSlab = BlockStrategy::BitSlab;
constexpr auto kLz4 = BlockStrategy::SimdLz4;

// Appends all values with a builder of the given type; a failed append is reported through EXPECT,
// and the array is still finished.
template <class T, class Builder>
std::shared_ptr<arrow::Array> build(std::shared_ptr<arrow::DataType> type, const std::vector<T>& values) {
  Builder b(type, arrow::default_memory_pool());
  EXPECT_TRUE(b.AppendValues(values).ok());
  return *b.Finish();
}

std::shared_ptr<arrow::Array> int64s(const std::vector<int64_t>& v) {
  return build<int64_t, arrow::Int64Builder>(arrow::int64(), v);
}
std::shared_ptr<arrow::Array> doubles(const std::vector<double>& v) {
  return build<double, arrow::DoubleBuilder>(arrow::float64(), v);
}
// Millisecond timestamps from raw int64 values, so each row's word is that integer.
std::shared_ptr<arrow::Array> timestamps(const std::vector<int64_t>& v) {
  return build<int64_t, arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::MILLI), v);
}
// Every third row is true (rows 0, 3, 6, ...), so a long run of these stays periodic for RLE.
std::shared_ptr<arrow::Array> bools(size_t n) {
  arrow::BooleanBuilder b;
  for (size_t i = 0; i < n; ++i) EXPECT_TRUE(b.Append(i % 3 == 0).ok());
  return *b.Finish();
}
// The cast wraps past 127: row 19 gives 133, stored as -123, so 100 rows cover the whole int8
// range.
std::shared_ptr<arrow::Array> int8s(size_t n) {
  arrow::Int8Builder b;
  for (size_t i = 0; i < n; ++i) EXPECT_TRUE(b.Append(static_cast<int8_t>(i * 7)).ok());
  return *b.Finish();
}

// Decodes every block, checks its footer data against its own words, and
// returns the blocks' words in order.
std::vector<uint64_t> check_blocks(const std::vector<EncodedBlock>& blocks, uint16_t column_id, DtypeTag tag) {
  // Words of all blocks, appended in block order, so the caller can compare them with the whole
  // column.
  std::vector<uint64_t> all;
  for (const EncodedBlock& b : blocks) {
    auto decoded = decode_block_u64(b.payload, b.row_count);
    EXPECT_TRUE(decoded.has_value()) << decoded.error().to_string();
    // A block that fails to decode adds no words, so the caller's final comparison also fails.
    if (!decoded) continue;
    EXPECT_EQ(decoded->values.size(), b.row_count);
    // The decoder must use the whole payload: no trailing bytes may follow a block.
    EXPECT_EQ(decoded->consumed, b.payload.size());
    const auto& w = decoded->values;
    // The range is checked only when there are words; both ends are the unsigned 64-bit extremes
    // widened to u128.
    if (!w.empty()) {
      EXPECT_EQ(b.z_min, u128{*std::min_element(w.begin(), w.end())});
      EXPECT_EQ(b.z_max, u128{*std::max_element(w.begin(), w.end())});
    }
    EXPECT_EQ(b.crc32, reference_crc32(b.payload));
    EXPECT_EQ(b.column_id, column_id);
    EXPECT_EQ(b.dtype_tag, tag);
    // The reserved footer field must always be written as zero.
    EXPECT_EQ(b.reserved, 0u);
    all.insert(all.end(), w.begin(), w.end());
  }
  return all;
}

// The array's words as the writer sees them; these are the reference that decoded blocks must
// equal.
std::vector<uint64_t> words_of(const arrow::Array& a) {
  auto v = column_values(a, 0);
  EXPECT_TRUE(v.has_value());
  return {v->words().begin(), v->words().end()};
}

TEST(CompressColumn, NumericSegmentsAndRecordedStrategies) {
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> array;
    uint16_t strategy;
    std::vector<BlockStrategy> strategies;  // empty: whatever segment_values picks over the words
    std::vector<uint32_t> rows;
  };
  // Words 1000, 1003, 1006, ...; never decreasing, so the timestamp order probe passes.
  std::vector<int64_t> increasing(3000);
  for (size_t i = 0; i < increasing.size(); ++i) increasing[i] = 1000 + 3 * static_cast<int64_t>(i);
  std::vector<int64_t> late_drop = increasing;
  late_drop[2000] = 0;  // beyond the first 1,024 words: not tested
  const Case cases[] = {
      {"boolean: RLE in fixed segments", bools(70000), 0, {kRle, kRle}, {65536, 4464}},
      {"int8: BitSlab", int8s(100), 0, {kSlab}, {100}},
      {"uint16: BitSlab", arr(arrow::uint16(), "[1, 2, 65535]"), 0, {kSlab}, {3}},
      {"forced lz4 on a boolean", bools(10), 5, {kLz4}, {10}},
      {"forced lz4 on int8", int8s(10), 5, {kLz4}, {10}},
      {"forced rle on int64", int64s({4, 4, 4, 9}), 1, {kRle}, {4}},
      {"timestamps in order: DeltaDelta", timestamps({5, 5, 7}), 0, {kDelta}, {3}},
      {"timestamps out of order: automatic", timestamps({5, 4}), 0, {}, {2}},
      {"before and after 1970 fails the order test", timestamps({-1, 0}), 0, {}, {2}},
      {"only the first 1,024 words are tested", timestamps(late_drop), 0, {kDelta}, {3000}},
      {"a one-row timestamp records the BitSlab it got", timestamps({42}), 0, {kSlab}, {1}},
      {"forced DeltaDelta on one value records BitSlab", int64s({42}), 2, {kSlab}, {1}},
      {"int64 automatic", int64s(increasing), 0, {}, {3000}},
      {"sliced int64", int64s(increasing)->Slice(500, 1500), 0, {}, {1500}},
      {"no rows: no blocks", int64s({}), 0, {}, {}},
  };
  // Each case gets fresh settings that differ only in strategy, and a one-column batch "x"; no
  // dictionary cache is used or trained.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VornWriter settings;
    settings.strategy = c.strategy;
    auto batch = batch_of({{"x", c.array}});
    auto col = compress_column(*batch, 0, settings, false, {});
    ASSERT_TRUE(col.has_value()) << col.error().to_string();
    const auto words = words_of(*c.array);
    std::vector<BlockStrategy> expected = c.strategies;
    // For automatic cases the expected strategies come from segment_values over the same words, so
    // the test follows the segmenter rather than fixed choices.
    if (expected.empty()) {
      for (const Segment& s : segment_values(words, 0)) expected.push_back(s.strategy);
    }
    ASSERT_EQ(col->blocks.size(), expected.size());
    for (size_t b = 0; b < expected.size(); ++b) {
      EXPECT_EQ(col->blocks[b].strategy, static_cast<uint16_t>(expected[b])) << b;
      EXPECT_EQ(col->blocks[b].row_count, c.rows[b]) << b;
      // u64_only is off unless the settings turn it on.
      EXPECT_FALSE(col->blocks[b].u64_only);
    }
    const DtypeTag tag = *primitive_dtype_tag(*c.array->type());
    EXPECT_EQ(check_blocks(col->blocks, 0, tag), words);
    // The fourth descriptor field follows the column index (0 here, 1 in SettingsReachEveryBlock);
    // the field id is empty without field_ids.
    EXPECT_EQ(col->descriptor, (ColumnDescriptor{"x", static_cast<uint8_t>(tag), {}, 0, std::nullopt}));
    EXPECT_EQ(col->column_index, 0u);
    // A numeric column never yields a dictionary to cache.
    EXPECT_FALSE(col->new_dictionary.has_value());
  }
}

// Float64 and Float32 segments go to ALP first; the cases show which ones it takes and which fall
// back to the block encoder.
TEST(CompressColumn, FloatsTryAlpFirst) {
  std::vector<double> decimals(2000);
  // -1.0, -1.25, -1.5, ...: all negative, each exact with two decimal digits.
  for (size_t i = 0; i < decimals.size(); ++i) decimals[i] = -static_cast<double>(i) * 0.25 - 1.0;
  std::mt19937_64 rng(11);
  std::vector<double> noise(2000);
  // The shift clears the sign bit and the OR fixes some high bits, leaving random low bits in
  // every value.
  for (double& d : noise) d = std::bit_cast<double>((rng() >> 2) | 0x3000000000000000ull);
  arrow::FloatBuilder fb;
  // 0.0, 0.5, 1.0, ... up to 249.5: exact in float32.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(fb.Append(static_cast<float>(i) * 0.5f).ok());
  auto float32s = *fb.Finish();

  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> array;
    bool alp;
  };
  const Case cases[] = {
      {"short decimals: ALP", doubles(decimals), true},
      {"float32 decimals: ALP", float32s, true},
      {"noise: the block encoder", doubles(noise), false},
      {"fewer than 32 values: the block encoder", doubles({0.5, 1.5}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto batch = batch_of({{"f", c.array}});
    auto col = compress_column(*batch, 0, VornWriter(), false, {});
    ASSERT_TRUE(col.has_value()) << col.error().to_string();
    const auto words = words_of(*c.array);
    const DtypeTag tag = *primitive_dtype_tag(*c.array->type());
    EXPECT_EQ(check_blocks(col->blocks, 0, tag), words);
    const auto segments = segment_values(words, 0);
    ASSERT_EQ(col->blocks.size(), segments.size());
    for (size_t b = 0; b < segments.size(); ++b) {
      // The first payload byte is the block's tag; kTagAlp marks an ALP block.
      const bool is_alp = col->blocks[b].payload[0] == kTagAlp;
      EXPECT_EQ(is_alp, c.alp);
      // An ALP block records 5; a fallback block records the strategy its segment chose.
      EXPECT_EQ(col->blocks[b].strategy, c.alp ? 5 : static_cast<uint16_t>(segments[b].strategy));
    }
  }
  // Negative doubles: the range is ordered by bit pattern.
  auto batch = batch_of({{"f", doubles(decimals)}});
  auto col = compress_column(*batch, 0, VornWriter(), false, {});
  ASSERT_TRUE(col.has_value());
  // The sign bit is set in every value, so the smallest bit pattern is the smallest magnitude:
  // -1.0 sorts below -1.25, so it is z_min.
  EXPECT_EQ(col->blocks[0].z_min, u128{std::bit_cast<uint64_t>(-1.0)});
}

TEST(CompressColumn, SettingsReachEveryBlock) {
  VornWriter settings;
  settings.u64_only = true;
  settings.profile = Profile::Balanced;
  // Only column "b" gets a field id, and it lands in the descriptor's last field.
  settings.field_ids = {{"b", 77}};
  std::vector<int64_t> constant(5000, 123456789);
  auto batch = batch_of({{"a", int64s(constant)}, {"b", int64s(constant)}});
  // Index 1 selects "b", and every block carries column id 1.
  auto col = compress_column(*batch, 1, settings, false, {});
  ASSERT_TRUE(col.has_value());
  EXPECT_EQ(col->descriptor, (ColumnDescriptor{"b", static_cast<uint8_t>(DtypeTag::Int64), {}, 1, 77}));
  for (const EncodedBlock& b : col->blocks) {
    EXPECT_TRUE(b.u64_only);
    EXPECT_EQ(b.column_id, 1);
  }
  // Balanced wraps a block of 64 bytes or more in LZ4 when that pays.
  settings.strategy = static_cast<uint16_t>(BlockStrategy::SimdLz4);
  auto lz = compress_column(*batch, 1, settings, false, {});
  ASSERT_TRUE(lz.has_value());
  // The second payload byte marks the LZ4 wrap; decoding must still give the 5,000 constants back.
  EXPECT_EQ(lz->blocks[0].payload[1], kCodecLz4);
  EXPECT_EQ(check_blocks(lz->blocks, 1, DtypeTag::Int64), std::vector<uint64_t>(5000, 123456789));
}

// Words at scale 10: a scale-2 value i is stored as i * 10^8.
TEST(CompressColumn, Decimal128) {
  // 10^(10 - 2): moves a scale-2 value to scale 10.
  constexpr i128 kToScale10 = 100'000'000;
  arrow::Decimal128Builder b(arrow::decimal128(20, 2));
  // 65,537 rows make one full segment plus a one-row segment; row 70 is -1 so the first segment
  // holds a negative word.
  for (int i = 0; i < 65537; ++i) ASSERT_TRUE(b.Append(arrow::Decimal128(i == 70 ? -1 : i)).ok());
  auto decimals = *b.Finish();
  auto batch = batch_of({{"d", decimals}});
  auto col = compress_column(*batch, 0, VornWriter(), false, {});
  ASSERT_TRUE(col.has_value()) << col.error().to_string();
  ASSERT_EQ(col->blocks.size(), 2u);
  EXPECT_EQ(col->blocks[0].row_count, 65536u);
  EXPECT_EQ(col->blocks[1].row_count, 1u);
  const auto stored = [&](i128 v) { return static_cast<u128>(v * kToScale10); };
  EXPECT_EQ(col->blocks[0].z_max, stored(-1));  // negative words are the greatest
  // Row 0 is 0, the smallest unsigned word in the first segment.
  EXPECT_EQ(col->blocks[0].z_min, u128{0});
  // The second segment holds only row 65,536, so both ends of its range are that value.
  EXPECT_EQ(col->blocks[1].z_min, stored(65536));
  EXPECT_EQ(col->blocks[1].z_max, stored(65536));
  EXPECT_EQ(col->descriptor.dtype_tag, static_cast<uint8_t>(DtypeTag::Decimal128));
  std::vector<u128> words(65537);
  for (size_t i = 0; i < words.size(); ++i) words[i] = stored(i == 70 ? -1 : static_cast<i128>(i));
  for (size_t s = 0; s < 2; ++s) {
    const EncodedBlock& blk = col->blocks[s];
    EXPECT_EQ(blk.dtype_tag, DtypeTag::Decimal128);
    EXPECT_EQ(blk.crc32, reference_crc32(blk.payload));
    EXPECT_FALSE(blk.u64_only);
    const auto range = std::span<const u128>(words).subspan(s * 65536, s == 0 ? 65536 : 1);
    // With strategy 0 the classifier chooses, so the expected strategy is classify_values over the
    // same stored words.
    EXPECT_EQ(blk.strategy, static_cast<uint16_t>(classify_values(range).strategy)) << s;
  }
  auto first = decode_block(col->blocks[0].payload, 65536);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->values, std::vector<u128>(words.begin(), words.begin() + 65536));

  // Sliced: the slice's own rows.
  auto sliced = decimals->Slice(65530, 7);
  // The slice crosses the parent's 65,536-row boundary but has only 7 rows, so it forms one block
  // under column id 3.
  auto blocks = compress_decimal_column(*sliced, 3, static_cast<uint16_t>(BlockStrategy::BitSlab), Profile::Speed, "d");
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 1u);
  EXPECT_EQ((*blocks)[0].strategy, static_cast<uint16_t>(kSlab));
  auto decoded = decode_block((*blocks)[0].payload, 7);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->values, (std::vector<u128>{stored(65530), stored(65531), stored(65532), stored(65533),
                                                stored(65534), stored(65535), stored(65536)}));

  // Value buffers that are not 16-byte aligned (foreign memory may not be),
  // at scale 10 (kept as they are) and at scale 0 (times 10^10).
  auto raw = *arrow::AllocateBuffer(16 * 3 + 8);
  // Three values as pairs of 64-bit halves; the all-ones pair is -1.
  const uint64_t halves[] = {5, 0, ~uint64_t{0}, ~uint64_t{0}, 7, 1};
  std::memcpy(raw->mutable_data() + 8, halves, sizeof(halves));
  std::shared_ptr<arrow::Buffer> shifted = arrow::SliceBuffer(std::shared_ptr<arrow::Buffer>(std::move(raw)), 8, 48);
  const i128 big = static_cast<i128>(make_u128(7, 1));
  struct Unaligned {
    int32_t scale;
    std::vector<u128> stored;
  };
  for (const Unaligned& u : {Unaligned{10, {5, kU128Max, make_u128(7, 1)}},
                             Unaligned{0, {static_cast<u128>(i128{5} * 10'000'000'000),
                                           static_cast<u128>(i128{-1} * 10'000'000'000),
                                           static_cast<u128>(big * 10'000'000'000)}}}) {
    SCOPED_TRACE(u.scale);
    // No validity bitmap and a null count of 0; the same buffer is read at each scale.
    auto odd = arrow::MakeArray(arrow::ArrayData::Make(arrow::decimal128(38, u.scale), 3, {nullptr, shifted}, 0));
    auto odd_blocks =
        compress_decimal_column(*odd, 0, static_cast<uint16_t>(BlockStrategy::BitSlab), Profile::Speed, "d");
    ASSERT_TRUE(odd_blocks.has_value()) << odd_blocks.error().to_string();
    auto odd_words = decode_block((*odd_blocks)[0].payload, 3);
    ASSERT_TRUE(odd_words.has_value());
    EXPECT_EQ(odd_words->values, u.stored);
  }

  // A non-decimal array is refused as an internal error, not as a user's type error.
  EXPECT_TRUE(zeth::testing::fails_with(compress_decimal_column(*int64s({1}), 0, 0, Profile::Speed, "d"),
                                        ErrorKind::Internal, "internal: Decimal128 downcast failed"));
  // Zero rows give an empty block list, not an error.
  auto none = compress_decimal_column(*decimals->Slice(0, 0), 0, 0, Profile::Speed, "d");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Each case must fail, and the error must equal the expected one exactly: kind and full message.
TEST(CompressColumn, Errors) {
  auto dict = arrow::json::DictArrayFromJSONString(arrow::dictionary(arrow::int8(), arrow::utf8()), "[0]", R"(["a"])");
  // 70,000 distinct values put 65,536 distinct values in the first segment, one more than
  // Dictionary can hold.
  std::vector<int64_t> distinct(70000);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<int64_t>(i);
  struct Case {
    const char* name;
    std::shared_ptr<arrow::RecordBatch> batch;
    size_t index;
    uint16_t strategy;
    CoreError error;
  };
  const std::string refused = "unsupported Arrow data type for VornWriter: ";
  const Case cases[] = {
      {"Float16", batch_of({{"h", arr(arrow::float16(), "[1]")}}), 0, 0,
       CoreError::unsupported_type(refused + "halffloat in column 'h'; cast it to float32 before writing")},
      {"Null", batch_of({{"n", arr(arrow::null(), "[null]")}}), 0, 0,
       CoreError::unsupported_type(refused + "null in column 'n'; drop the column before writing")},
      {"Time32", batch_of({{"t", arr(arrow::time32(arrow::TimeUnit::MILLI), "[1]")}}), 0, 0,
       CoreError::unsupported_type(refused + "time32[ms] in column 't'; cast it to int32 before writing")},
      {"dictionary-encoded", batch_of({{"d", *dict}}), 0, 0,
       CoreError::unsupported_type(refused + "dictionary<values=string, indices=int8, ordered=0> in column 'd'; "
                                             "decode it before writing (cast it to string)")},
      {"Decimal256", batch_of({{"w", arr(arrow::decimal256(40, 2), R"(["1.00"])")}}), 0, 0,
       CoreError::unsupported_type(refused + "decimal256(40, 2) in column 'w'; cast it to decimal128 before "
                                             "writing, where the values fit")},
      {"forced Dictionary over too many distinct values", batch_of({{"x", int64s(distinct)}}), 0, 3,
       CoreError::internal("column 'x' has more than 65535 distinct values within 65536 rows, more than strategy "
                           "\"dict\" can hold; strategy \"auto\" chooses an encoding for each segment by itself")},
      {"nulls beside another column",
       batch_of({{"a", arr(arrow::int32(), "[1, null, 3]")}, {"b", arr(arrow::int32(), "[1, 2, 3]")}}), 0, 0,
       CoreError::invalid_input("column 'a' has 1 null values; nulls are not stored, so fill them or drop the "
                                "column before writing")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VornWriter settings;
    settings.strategy = c.strategy;
    auto col = compress_column(*c.batch, c.index, settings, false, {});
    ASSERT_FALSE(col.has_value());
    // debug() shows the actual error in full when it differs.
    EXPECT_EQ(col.error(), c.error) << col.error().debug();
  }
}

// A forced Dictionary that a column's values cannot take is told apart from
// faults, naming the column, on every road a column's words take; "auto"
// over the same values succeeds.
TEST(CompressColumn, ForcedDictionaryThatDoesNotFit) {
  constexpr auto kDict = static_cast<uint16_t>(BlockStrategy::Dictionary);
  // 65,546 distinct multiples of 3: the first 65,536-row segment has 65,536 distinct values, over
  // the 65,535 limit.
  std::vector<int64_t> distinct(65536 + 10);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<int64_t>(i) * 3;
  arrow::Decimal128Builder decimals(arrow::decimal128(12, 2));
  for (int64_t v : distinct) ASSERT_TRUE(decimals.Append(arrow::Decimal128(v)).ok());
  auto batch = batch_of({{"ints", int64s(distinct)}, {"decs", *decimals.Finish()}});
  // The leaf has column id 7 and the dotted path that the error must name.
  const Leaf leaf{int64s(distinct), 7, DtypeTag::Int64, "s.inner.x"};
  const auto text = [](std::string_view column) {
    return fmt::format("column '{}' has more than 65535 distinct values within 65536 rows, more than strategy "
                       "\"dict\" can hold; strategy \"auto\" chooses an encoding for each segment by itself",
                       column);
  };
  // Reduces any Result to a Status, dropping the value, so all three paths fit one std::function.
  const auto status = [](auto result) -> Status {
    if (!result) return fail(result.error());
    return {};
  };
  struct Case {
    const char* name;
    std::function<Status(const VornWriter&)> compress;
    std::string column;
  };
  const Case cases[] = {
      {"integer column", [&](const VornWriter& w) { return status(compress_column(*batch, 0, w, false, {})); }, "ints"},
      {"Decimal128 column", [&](const VornWriter& w) { return status(compress_column(*batch, 1, w, false, {})); },
       "decs"},
      {"leaf of a nested column", [&](const VornWriter& w) { return status(compress_leaf_column(leaf, w)); },
       "s.inner.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The forced Dictionary must fail with the misfit text naming this path's column.
    auto forced = c.compress(VornWriter::with_strategy(kDict));
    ASSERT_FALSE(forced.has_value());
    EXPECT_EQ(forced.error(), CoreError::internal(text(c.column)));
    EXPECT_TRUE(is_strategy_misfit(forced.error()));
    // The same values under default settings must compress.
    EXPECT_TRUE(c.compress(VornWriter()).has_value());
  }
  // Other errors, and the codec's own, are not the caller's choice of strategy.
  for (const CoreError& e : {dict::too_many_entries(), CoreError::invalid_file(text("x")),
                             CoreError::internal(text("x") + "."), unsupported_type_error(*arrow::float16())}) {
    EXPECT_FALSE(is_strategy_misfit(e)) << e.to_string();
  }
}

// With one column in the batch, null rows are left out: 3 rows become 2 words, {1, 3}.
TEST(CompressColumn, ALoneColumnDropsItsNulls) {
  auto batch = batch_of({{"a", arr(arrow::int32(), "[1, null, 3]")}});
  auto col = compress_column(*batch, 0, VornWriter(), false, {});
  ASSERT_TRUE(col.has_value());
  ASSERT_EQ(col->blocks.size(), 1u);
  EXPECT_EQ(col->blocks[0].row_count, 2u);
  EXPECT_EQ(check_blocks(col->blocks, 0, DtypeTag::Int32), (std::vector<uint64_t>{1, 3}));
}

TEST(CompressLeafColumn, ByType) {
  VornWriter settings;
  {
    // No order test for a timestamp leaf.
    Leaf leaf{timestamps({9, 5, 1}), 12, DtypeTag::TimestampMillis, "s.t"};
    auto r = compress_leaf_column(leaf, settings);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->first, 12);
    ASSERT_EQ(r->second.size(), 1u);
    // DeltaDelta is kept even though 9, 5, 1 decreases.
    EXPECT_EQ(r->second[0].strategy, static_cast<uint16_t>(kDelta));
    EXPECT_EQ(check_blocks(r->second, 12, DtypeTag::TimestampMillis), (std::vector<uint64_t>{9, 5, 1}));
  }
  {
    Leaf leaf{arr(arrow::utf8(), R"(["a", null, "c"])"), 4, DtypeTag::Utf8, "s.u"};
    auto r = compress_leaf_column(leaf, settings);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_EQ(r->second.size(), 1u);
    const EncodedBlock& b = r->second[0];
    // All three rows are counted, the null included, in one string-codec block.
    EXPECT_EQ(b.row_count, 3u);
    EXPECT_EQ(b.z_min, u128{0});
    // A string block's range is always 0 to all ones, since its words are not ordered values.
    EXPECT_EQ(b.z_max, kU128Max);
    // A string block records 5, like an ALP block.
    EXPECT_EQ(b.strategy, 5);
    EXPECT_EQ(b.column_id, 4);
    EXPECT_EQ(b.dtype_tag, DtypeTag::Utf8);
    EXPECT_EQ(b.payload[0], kTagString);
    EXPECT_EQ(b.crc32, reference_crc32(b.payload));
  }
  struct Failure {
    Leaf leaf;
    CoreError error;
  };
  const std::string refused = "unsupported Arrow data type for VornWriter: ";
  const std::string nested_decimal =
      "; cast it to float64, or to string to keep every digit, before writing (a top-level decimal128 column is "
      "stored)";
  // Each failure gives an exact error; a decimal128 leaf is refused, though a top-level decimal128
  // column is stored.
  const Failure failures[] = {
      {{arr(arrow::decimal128(10, 2), R"(["1.00"])"), 1, DtypeTag::Decimal128, "s.d"},
       CoreError::unsupported_type(refused + "decimal128(10, 2) in column 's.d'" + nested_decimal)},
      // Below the top level every decimal width gets the same advice.
      {{arr(arrow::decimal256(40, 2), R"(["1.00"])"), 1, DtypeTag::UInt64, "s.w"},
       CoreError::unsupported_type(refused + "decimal256(40, 2) in column 's.w'" + nested_decimal)},
      {{arr(arrow::float16(), "[1]"), 1, DtypeTag::UInt64, "s.h"},
       CoreError::unsupported_type(refused + "halffloat in column 's.h'; cast it to float32 before writing")},
      {{arr(arrow::int64(), "[1, null]"), 1, DtypeTag::Int64, "s.inner.x"},
       CoreError::invalid_input("column 's.inner.x' has 1 null values; nulls are not stored, so fill them or drop "
                                "the column before writing")},
  };
  for (const Failure& f : failures) {
    auto r = compress_leaf_column(f.leaf, settings);
    ASSERT_FALSE(r.has_value()) << f.error.to_string();
    EXPECT_EQ(r.error(), f.error) << r.error().debug();
  }
}

}  // namespace
}  // namespace zeth::writer
