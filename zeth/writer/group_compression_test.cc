/*
 * Checks cross-column grouping from start to finish. The sample trial accepts two columns drawn
 * from one small vocabulary and refuses random text. find_groups keeps out a column whose first
 * value breaks the ASCII class. A compressed batch stores one group block, and its members' footer
 * entries share that block's offset and CRC. compress_group is then checked directly: its payload
 * and shadow entries, its descriptors, and the member arrays the block decodes back to.
 */
#include <random>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/atlas/atlas.h"
#include "zeth/strings/cross_column_group.h"
#include "zeth/writer/grouping.h"
#include "zeth/writer/writer_test_util.h"

namespace zeth::writer {
namespace {

using testing::batch_of;
using testing::reference_crc32;

// Three-letter currency codes, or 24 random printable bytes per row.
std::shared_ptr<arrow::Array> column(bool codes, int rows, uint64_t seed, const std::string& first = "") {
  // Each column draws its rows from these 20 codes, so columns of different seeds differ row by
  // row but share one vocabulary.
  static const char* kCodes[] = {"USD", "EUR", "GBP", "JPY", "CHF", "CAD", "AUD", "NZD", "SEK", "NOK",
                                 "DKK", "PLN", "CZK", "HUF", "TRY", "ZAR", "BRL", "MXN", "INR", "CNY"};
  std::mt19937_64 rng(seed);
  arrow::StringBuilder b;
  for (int i = 0; i < rows; ++i) {
    std::string s;
    // A non-empty `first` replaces only row 0, so one value can change a column's length class
    // while every other row stays the same kind.
    if (i == 0 && !first.empty()) {
      s = first;
    } else if (codes) {
      s = kCodes[rng() % 20];
    } else {
      // Bytes from '!' plus 0 to 89 span 33 to 122, so noise rows stay printable ASCII; at 24
      // bytes a row they fall in the same short-ASCII class as the codes.
      for (int k = 0; k < 24; ++k) s += static_cast<char>('!' + rng() % 90);
    }
    EXPECT_TRUE(b.Append(s).ok());
  }
  return *b.Finish();
}

TEST(GroupTrial, SharedVocabularyPaysAndNoiseDoesNot) {
  const size_t both[] = {0, 1};
  // 40000 three-byte rows give 120000 value bytes per column, well inside the trial window; the
  // trial is called directly here, without find_groups.
  auto codes = batch_of({{"a", column(true, 40000, 1)}, {"b", column(true, 40000, 2)}});
  EXPECT_TRUE(sample_trial_accepts(*codes, both));
  auto noise = batch_of({{"a", column(false, 40000, 1)}, {"b", column(false, 40000, 2)}});
  EXPECT_FALSE(sample_trial_accepts(*noise, both));
}

TEST(GroupTrial, AutoGroupsCodesButNotAColumnOfAnotherClass) {
  // c differs from a and b only in its first value, which is not ASCII.
  auto batch = batch_of({{"n", arrow::MakeArrayFromScalar(arrow::Int64Scalar(7), 40000).ValueOrDie()},
                         {"a", column(true, 40000, 1)},
                         {"c", column(true, 40000, 3, "\xc3\xa9UR")},
                         {"b", column(true, 40000, 2)}});
  // n is Int64 and not a candidate. c's first value has bytes >= 0x80, so c falls in the
  // other-bytes class and a key list of its own. That leaves a and b, at indices 1 and 3, as the
  // only run of two.
  auto groups = find_groups(*batch, VornWriter(), sample_trial_accepts);
  ASSERT_TRUE(groups.has_value());
  EXPECT_EQ(*groups, (std::vector<Group>{{1, 3}}));

  auto out = VornWriter().compress(*batch);
  ASSERT_TRUE(out.has_value()) << out.error().to_string();
  auto atlas = read_atlas(*out);
  ASSERT_TRUE(atlas.has_value());
  std::vector<std::string> names;
  for (const auto& d : atlas->schema) names.push_back(d.name);
  // The expected schema puts the ungrouped n and c ahead of the group members a and b, which
  // follow in group order.
  EXPECT_EQ(names, (std::vector<std::string>{"n", "c", "a", "b"}));
  ASSERT_EQ(atlas->blocks.size(), 4u);
  const BlockMeta& a = atlas->blocks[2];
  const BlockMeta& b = atlas->blocks[3];
  EXPECT_EQ(a.column_id, 1);
  EXPECT_EQ(b.column_id, 3);
  // Both footer entries point at the one group block, so offset and CRC repeat across them.
  EXPECT_EQ(a.offset, b.offset);
  EXPECT_EQ(a.crc32, b.crc32);
  EXPECT_EQ((*out)[a.offset + 1], 14);
  // The group block runs from its offset up to the footer's start, so it is the last block
  // written, and its CRC must cover exactly those bytes.
  const std::vector<uint8_t> group_bytes(out->begin() + static_cast<ptrdiff_t>(a.offset),
                                         out->begin() + static_cast<ptrdiff_t>(footer_start(*out)));
  EXPECT_EQ(a.crc32, reference_crc32(group_bytes));
}

TEST(CompressGroup, OneBlockAndShadowEntries) {
  auto batch = batch_of({{"x", column(true, 100, 1)}, {"y", column(true, 100, 2)}, {"z", column(true, 100, 3)}});
  VornWriter settings;
  settings.field_ids = {{"z", 5}};
  // Group order is 2 then 0, so z leads: its entry carries the payload and x's entry is the
  // shadow.
  auto g = compress_group(*batch, Group{2, 0}, settings);
  ASSERT_TRUE(g.has_value()) << g.error().to_string();
  ASSERT_EQ(g->blocks.size(), 2u);
  const EncodedBlock& first = g->blocks[0];
  const EncodedBlock& shadow = g->blocks[1];
  EXPECT_FALSE(first.payload.empty());
  EXPECT_TRUE(shadow.payload.empty());
  EXPECT_EQ(first.crc32, reference_crc32(first.payload));
  // The shadow repeats the CRC of the payload it points at, not a CRC of its own empty payload.
  EXPECT_EQ(shadow.crc32, first.crc32);
  EXPECT_EQ(first.column_id, 2);
  EXPECT_EQ(shadow.column_id, 0);
  for (const EncodedBlock& b : g->blocks) {
    EXPECT_EQ(b.row_count, 100u);
    EXPECT_EQ(b.strategy, 5);
    // Every entry carries the full range, from zero to kU128Max.
    EXPECT_EQ(b.z_min, u128{0});
    EXPECT_EQ(b.z_max, kU128Max);
    EXPECT_EQ(b.dtype_tag, DtypeTag::Utf8);
  }
  // Only z gets a field id (5, from settings.field_ids); x's stays unset, and the descriptors
  // follow group order.
  EXPECT_EQ(g->descriptors, (std::vector<ColumnDescriptor>{{"z", static_cast<uint8_t>(DtypeTag::Utf8), {}, 2, 5},
                                                           {"x", static_cast<uint8_t>(DtypeTag::Utf8), {}, 0, {}}}));
  // The block names its members in group order.
  auto members = string_compressor::decompress_cross_column_group(first.payload, DtypeTag::Utf8);
  ASSERT_TRUE(members.has_value()) << members.error().to_string();
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].column_id, 2);
  EXPECT_TRUE((*members)[0].array->Equals(*batch->column(2)));
  EXPECT_EQ((*members)[1].column_id, 0);
  EXPECT_TRUE((*members)[1].array->Equals(*batch->column(0)));
}

}  // namespace
}  // namespace zeth::writer
