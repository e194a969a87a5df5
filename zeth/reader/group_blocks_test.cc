#include "zeth/reader/group_blocks.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/reader/reader_test_util.h"
#include "zeth/strings/cross_column_group.h"

namespace zeth::reader {
namespace {

using testing::json_array;
using D = DtypeTag;

BlockMeta at(uint64_t offset, uint16_t column_id = 0, uint32_t rows = 0, DtypeTag tag = D::UInt64) {
  BlockMeta m;
  m.offset = offset;
  m.column_id = column_id;
  m.row_count = rows;
  m.dtype_tag = tag;
  return m;
}

// The payload, then the footer of `blocks`.
std::vector<uint8_t> buffer_of(const std::vector<BlockMeta>& blocks, std::vector<uint8_t> payload) {
  Atlas atlas;
  atlas.blocks = blocks;
  auto footer = write_atlas(atlas);
  EXPECT_TRUE(footer.has_value());
  payload.insert(payload.end(), footer->begin(), footer->end());
  return payload;
}

// A group block of members 0 ("a", "b") and 1 ("c"), or of other rows.
std::vector<uint8_t> group_block(const char* first = R"(["a", "b"])") {
  const std::vector<string_compressor::GroupMember> members = {{0, json_array(arrow::utf8(), first)},
                                                               {1, json_array(arrow::utf8(), R"(["c"])")}};
  auto bytes = string_compressor::compress_cross_column_group(members, 0);
  EXPECT_TRUE(bytes.has_value());
  return *bytes;
}

std::vector<size_t> all_entries(const std::vector<BlockMeta>& blocks) {
  std::vector<size_t> out(blocks.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

TEST(FindGroupBlocks, OnlyOffsetsWithRoomForTheTwoTagBytes) {
  // A group block opens with 6, 14; the last payload byte is 6 with no room after it.
  std::vector<uint8_t> payload = {6, 14, 0, 0, 6, 14, 6};
  std::vector<BlockMeta> blocks = {at(0, 0, 7), at(4, 0, 10, D::Utf8), at(6), at(2), at(~0ULL),
                                   at(4, 0, 20, D::Binary),  // a later entry at the same offset decides the dtype
                                   at(4, 0, 30)};            // not among the entries read, still a member's rows
  auto buffer = buffer_of(blocks, payload);
  // The footer follows the payload; the offset of its last byte and one past
  // it must not be read as tag bytes either.
  blocks.push_back(at(buffer.size() - 1));
  blocks.push_back(at(buffer.size()));
  const std::vector<size_t> entries = {0, 1, 2, 3, 4, 5, 7, 8};
  const auto groups = find_group_blocks(buffer, blocks, entries);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].offsets, std::vector<uint64_t>{0});
  EXPECT_EQ(groups[0].tag, D::UInt64);
  EXPECT_EQ(groups[0].rows, 7u);
  EXPECT_EQ(groups[1].offsets, std::vector<uint64_t>{4});
  EXPECT_EQ(groups[1].tag, D::Binary);
  EXPECT_EQ(groups[1].rows, 60u);
  const auto forced = find_group_blocks(buffer, blocks, entries, D::LargeUtf8);
  ASSERT_EQ(forced.size(), 2u);
  EXPECT_EQ(forced[1].tag, D::LargeUtf8);
}

// Copies of equal bytes are one group, whose ceiling is the rows of every
// entry at any of its copies.
TEST(FindGroupBlocks, EqualCopiesAreOneGroup) {
  const auto g = group_block();
  const auto other = group_block(R"(["x", "y"])");
  ASSERT_EQ(g.size(), other.size());
  const uint64_t n = g.size();
  auto concat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The same bytes whose inner block claims more bytes than the buffer holds.
  auto cut = g;
  cut[7 + 6 * 2] = 0xFF;
  cut[7 + 6 * 2 + 3] = 0x7F;

  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<BlockMeta> blocks;
    std::vector<std::vector<uint64_t>> offsets;  // per group
    std::vector<uint64_t> rows;                  // per group
    std::vector<size_t> read = {};               // the entries read; all when empty
    DtypeTag tag = D::Utf8;                      // of the first group
  };
  const Case cases[] = {
      {"members at one offset (the writer's)", g, {at(0, 0, 2, D::Utf8), at(0, 1, 1, D::Utf8)}, {{0}}, {3}},
      {"one copy per member (a merge's)", concat({g, g}), {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8)},
       {{0, n}}, {3}},
      {"two inputs of the same group merged", concat({g, g, g, g}),
       {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8), at(2 * n, 0, 2, D::Utf8), at(3 * n, 1, 1, D::Utf8)},
       {{0, n, 2 * n, 3 * n}}, {6}},
      {"a fellow member's copy counts when only one member is read", concat({g, g}),
       {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8)}, {{0, n}}, {3}, {1}},
      {"other bytes of the same length", concat({g, other}), {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8)},
       {{0}, {n}}, {2, 1}},
      {"blocks of other sizes", concat({g, group_block(R"(["a", "b", "c"])")}),
       {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8)}, {{0}, {n}}, {2, 1}},
      {"a group none of whose copies is read", concat({g, other}), {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8)},
       {{0}}, {2}, {0}},
      {"equal bytes under entries of two dtypes: the last read decides", concat({g, g}),
       {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::LargeUtf8)}, {{0, n}}, {3}, {}, D::LargeUtf8},
      {"the last read, not the last in the footer", concat({g, g}),
       {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::LargeUtf8)}, {{0, n}}, {3}, {1, 0}, D::Utf8},
      {"a copy whose block runs past the buffer", concat({g, cut}), {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8)},
       {{0}, {n}}, {2, 1}},
      {"copies between other blocks", concat({{4, 0, 1, 2}, g, {4, 0, 3, 4}, g}),
       {at(0, 5, 9), at(4, 0, 2, D::Utf8), at(n + 4, 6, 9), at(n + 8, 1, 1, D::Utf8)}, {{4, n + 8}}, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto buffer = buffer_of(c.blocks, c.payload);
    const auto read = c.read.empty() ? all_entries(c.blocks) : c.read;
    const auto groups = find_group_blocks(buffer, c.blocks, read);
    ASSERT_EQ(groups.size(), c.offsets.size());
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].offsets, c.offsets[i]);
      EXPECT_EQ(groups[i].rows, c.rows[i]);
    }
    EXPECT_EQ(groups[0].tag, c.tag);
  }
}

TEST(GroupArrays, EachEntryTakesItsMemberFromOneDecode) {
  const auto g = group_block();
  const uint64_t n = g.size();
  std::vector<uint8_t> payload = g;
  payload.insert(payload.end(), g.begin(), g.end());
  payload.insert(payload.end(), {4, 0, 1, 2});
  struct Case {
    const char* name;
    BlockMeta entry;
    const char* rows;   // JSON, or nullptr for no group at the entry
    std::string error;  // when not empty
  };
  const Case cases[] = {
      {"first copy", at(0, 0, 2, D::Utf8), R"(["a", "b"])", ""},
      {"second copy", at(n, 1, 1, D::Utf8), R"(["c"])", ""},
      {"no group at the offset", at(2 * n, 5, 3), nullptr, ""},
      {"no such member", at(n, 4, 1, D::Utf8), nullptr, "invalid vorn file: cross-group block has no column_id 4"},
      {"fewer rows than the member", at(0, 0, 1, D::Utf8), nullptr,
       "invalid vorn file: block 3: cross-column group member 0 holds 2 rows, its entry says 1"},
      {"more rows than the member", at(n, 1, 3, D::Utf8), nullptr,
       "invalid vorn file: block 3: cross-column group member 1 holds 1 rows, its entry says 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Entry 3 is the case's; a decoded group is asked for its member.
    const std::vector<BlockMeta> blocks = {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8), at(2 * n, 5, 3), c.entry};
    const auto buffer = buffer_of(blocks, payload);
    GroupArrays groups(buffer, find_group_blocks(buffer, blocks, all_entries(blocks)));
    ASSERT_TRUE(groups.decode_all().has_value());
    auto got = groups.member(blocks, 3);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    if (!c.rows) {
      EXPECT_EQ(*got, nullptr);
      continue;
    }
    EXPECT_TRUE((*got)->Equals(*json_array(arrow::utf8(), c.rows))) << (*got)->ToString();
  }

  // Both copies' members are slices of one decoded array.
  const std::vector<BlockMeta> blocks = {at(0, 0, 2, D::Utf8), at(n, 1, 1, D::Utf8)};
  const auto buffer = buffer_of(blocks, payload);
  GroupArrays groups(buffer, find_group_blocks(buffer, blocks, all_entries(blocks)));
  auto second = groups.decode_at(n);
  ASSERT_TRUE(second.has_value() && *second);
  auto none = groups.decode_at(2 * n);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
  auto a = groups.member(blocks, 0);
  auto b = groups.member(blocks, 1);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ((*a)->data()->buffers[2], (*b)->data()->buffers[2]);
}

// The rows of every entry at any copy bound what the group may decode to.
TEST(GroupArrays, TheCopiesEntriesBoundTheDecode) {
  const auto g = group_block();
  const uint64_t n = g.size();
  std::vector<uint8_t> payload = g;
  payload.insert(payload.end(), g.begin(), g.end());
  const std::vector<BlockMeta> blocks = {at(0, 0, 1, D::Utf8), at(n, 1, 1, D::Utf8)};
  const auto buffer = buffer_of(blocks, payload);
  GroupArrays groups(buffer, find_group_blocks(buffer, blocks, all_entries(blocks)));
  auto got = groups.decode_all();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(), "invalid vorn file: string block holds more rows than the 2 allowed");
}

}  // namespace
}  // namespace zeth::reader
