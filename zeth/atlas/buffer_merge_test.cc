#include "zeth/atlas/buffer_merge.h"

#include <optional>

#include <gtest/gtest.h>

#include "zeth/byte_writer.h"
#include "zeth/test_util.h"

namespace zeth {
namespace {

struct Block {
  std::vector<uint8_t> bytes;
  uint16_t column_id = 0;
  int shares_previous = 0;  // entries after the first that share this block
  std::optional<uint32_t> rows = std::nullopt;  // each entry's row_count; absent: the block's length
};

ColumnDescriptor leaf(std::string name, DtypeTag tag, uint16_t id) {
  return ColumnDescriptor{std::move(name), static_cast<uint8_t>(tag), {}, id, std::nullopt};
}

// Payloads back to back, one entry per block (plus the shared ones), footer.
std::vector<uint8_t> buffer(const std::vector<Block>& blocks, std::vector<ColumnDescriptor> columns = {}) {
  Atlas atlas;
  atlas.schema = std::move(columns);
  std::vector<uint8_t> out;
  uint32_t crc = 1;
  for (const Block& b : blocks) {
    for (int k = 0; k <= b.shares_previous; ++k) {
      BlockMeta m;
      m.offset = out.size();
      m.z_min = crc;
      m.z_max = make_u128(crc, 7);
      m.reserved = 0xAB;
      m.strategy = BlockStrategy::DeltaDelta;
      m.u64_only = true;
      m.row_count = b.rows.value_or(static_cast<uint32_t>(b.bytes.size()));
      m.column_id = static_cast<uint16_t>(b.column_id + k);
      m.crc32 = crc++;
      m.dtype_tag = DtypeTag::Int32;
      atlas.blocks.push_back(m);
    }
    out.insert(out.end(), b.bytes.begin(), b.bytes.end());
  }
  auto footer = write_atlas(atlas);
  out.insert(out.end(), footer->begin(), footer->end());
  return out;
}

Result<std::vector<uint8_t>> merge(std::initializer_list<std::vector<uint8_t>> inputs) {
  std::vector<Bytes> spans(inputs.begin(), inputs.end());
  return merge_buffers(spans);
}

TEST(MergeBuffers, OneInputIsCopiedWithoutParsing) {
  const std::vector<uint8_t> junk = {1, 2, 3};
  std::vector<Bytes> one = {junk};
  EXPECT_EQ(*merge_buffers(one), junk);
}

TEST(MergeBuffers, BlocksFollowInInputOrderWithOffsetsMoved) {
  const auto a = buffer({{{1, 1, 1}, 0}, {{2, 2}, 1}});
  const auto b = buffer({{{3, 3, 3, 3}, 0}});
  auto merged = merge({a, b});
  ASSERT_TRUE(merged) << merged.error().to_string();
  auto atlas = read_atlas(*merged);
  ASSERT_TRUE(atlas);
  ASSERT_EQ(atlas->blocks.size(), 3u);
  // The first entry of the second input sits at the first input's footer start.
  EXPECT_EQ(atlas->blocks[2].offset, footer_start(a));
  EXPECT_EQ(footer_start(*merged), 9u);
  const std::vector<uint8_t> payload(merged->begin(), merged->begin() + 9);
  EXPECT_EQ(payload, (std::vector<uint8_t>{1, 1, 1, 2, 2, 3, 3, 3, 3}));
  // Every other field is copied unchanged.
  auto a_atlas = *read_atlas(a);
  auto b_atlas = *read_atlas(b);
  std::vector<BlockMeta> expected = {a_atlas.blocks[0], a_atlas.blocks[1], b_atlas.blocks[0]};
  expected[0].offset = 0;
  expected[1].offset = 3;
  expected[2].offset = 5;
  EXPECT_EQ(atlas->blocks, expected);
}

// Entries that share a block (the members of a cross-column group) share
// its one copy, as in the writer's buffers: the result's payloads are the
// inputs' blocks, each once.
TEST(MergeBuffers, EntriesThatShareABlockShareItsCopy) {
  // Three entries at one offset, then one of their own.
  const auto a = buffer({{{9, 8, 7}, 0, 2}, {{5}, 3}});
  auto merged = merge({a, a, buffer({{{4, 4}, 0}})});
  ASSERT_TRUE(merged);
  auto atlas = *read_atlas(*merged);
  ASSERT_EQ(atlas.blocks.size(), 9u);
  std::vector<uint64_t> offsets;
  for (const auto& m : atlas.blocks) offsets.push_back(m.offset);
  EXPECT_EQ(offsets, (std::vector<uint64_t>{0, 0, 0, 3, 4, 4, 4, 7, 8}));
  EXPECT_EQ(std::vector<uint8_t>(merged->begin(), merged->begin() + 10),
            (std::vector<uint8_t>{9, 8, 7, 5, 9, 8, 7, 5, 4, 4}));
  EXPECT_EQ(footer_start(*merged), 10u);
  EXPECT_EQ(merged->size(), 10 + 9 * kBlockMetaSize + kTrailerSize);
}

TEST(MergeBuffers, EntriesOutOfByteOrderTakeTheirOwnBlocks) {
  // Footer order differs from byte order: each block still ends at the next
  // higher offset of its input.
  Atlas atlas;
  std::vector<uint8_t> bytes = {1, 1, 2, 2, 2};
  BlockMeta first, second;
  first.offset = 2;
  second.offset = 0;
  atlas.blocks = {first, second};
  auto footer = *write_atlas(atlas);
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  auto merged = merge({bytes, buffer({{{4}, 0}})});
  ASSERT_TRUE(merged);
  EXPECT_EQ(std::vector<uint8_t>(merged->begin(), merged->begin() + 6), (std::vector<uint8_t>{2, 2, 2, 1, 1, 4}));
}

TEST(MergeBuffers, ColumnListsMustDescribeTheSameColumns) {
  const std::vector<ColumnDescriptor> cols = {leaf("id", DtypeTag::Int64, 0), leaf("s", DtypeTag::Utf8, 1)};
  const std::vector<ColumnDescriptor> reordered = {cols[1], cols[0]};
  ColumnDescriptor nested{"st", static_cast<uint8_t>(DtypeTag::StructContainer),
                          {leaf("x", DtypeTag::Int64, 2), leaf("y", DtypeTag::Utf8, 3)}, kInnerNodeColumnId,
                          std::nullopt};
  ColumnDescriptor nested_swapped = nested;
  std::swap(nested_swapped.children[0], nested_swapped.children[1]);
  auto with_field_id = cols;
  with_field_id[0].field_id = 7;
  // A string column held in its 64-bit form by one input: the result says
  // 64-bit, whichever input holds it so.
  const std::vector<ColumnDescriptor> wide = {cols[0], leaf("s", DtypeTag::LargeUtf8, 1)};
  ColumnDescriptor nested_wide = nested;
  nested_wide.children[1].dtype_tag = static_cast<uint8_t>(DtypeTag::LargeUtf8);

  const auto block = std::vector<Block>{{{1}, 0}};
  struct Case {
    const char* name;
    std::vector<ColumnDescriptor> first, second;
    std::string error;  // empty: merges
    std::optional<std::vector<ColumnDescriptor>> want = std::nullopt;  // absent: `first`
    ErrorKind kind = ErrorKind::InvalidInput;
  };
  const Case cases[] = {
      {"same list", cols, cols, ""},
      {"grouped columns moved to the end", cols, reordered, ""},
      {"field ids are not compared", cols, with_field_id, ""},
      {"neither has a tree", {}, {}, ""},
      {"a string column in its 64-bit form", cols, wide, "", wide},
      {"the 64-bit form first", wide, cols, "", wide},
      {"the 64-bit form, moved to the end", {cols[1], cols[0]}, {wide[0], wide[1]}, "", std::vector{wide[1], wide[0]}},
      {"a nested string in its 64-bit form", {cols[0], nested}, {cols[0], nested_wide}, "",
       std::vector{cols[0], nested_wide}},
      {"string and binary", cols, {leaf("id", DtypeTag::Int64, 0), leaf("s", DtypeTag::Binary, 1)},
       "cannot merge: column 's' is string in buffer 0 and binary in buffer 1"},
      {"large string and large binary", wide, {leaf("id", DtypeTag::Int64, 0), leaf("s", DtypeTag::LargeBinary, 1)},
       "cannot merge: column 's' is large_string in buffer 0 and large_binary in buffer 1"},
      {"other name", cols, {leaf("id", DtypeTag::Int64, 0), leaf("t", DtypeTag::Utf8, 1)},
       "cannot merge: buffer 1 has no column 's', which buffer 0 has"},
      {"other type", cols, {leaf("id", DtypeTag::Int32, 0), leaf("s", DtypeTag::Utf8, 1)},
       "cannot merge: column 'id' is int64 in buffer 0 and int32 in buffer 1"},
      {"other place in the table", cols, {leaf("id", DtypeTag::Int64, 1), leaf("s", DtypeTag::Utf8, 0)},
       "cannot merge: column 'id' is at index 0 in buffer 0 and at index 1 in buffer 1"},
      {"one column more", cols, {cols[0], cols[1], leaf("z", DtypeTag::Int8, 2)},
       "cannot merge: buffer 1 has a column 'z', which buffer 0 has not"},
      {"other tree shape", {cols[0], nested}, {cols[0], nested_swapped},
       "cannot merge: column 'st' is struct<x: int64, y: string> in buffer 0 and struct<y: string, x: int64> in "
       "buffer 1"},
      {"tree next to none", cols, {}, "cannot merge: buffer 1 has no column tree and buffer 0 has one"},
      {"none next to tree", {}, cols, "cannot merge: buffer 1 has a column tree and buffer 0 has none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto merged = merge({buffer(block, c.first), buffer(block, c.second)});
    if (c.error.empty()) {
      ASSERT_TRUE(merged) << merged.error().to_string();
      EXPECT_EQ(read_atlas(*merged)->schema, c.want.value_or(c.first));  // the first list, in its order
    } else {
      EXPECT_TRUE(testing::fails_with(merged, c.kind, c.error));
    }
  }
}

// An input without block entries adds no rows: it merges with any other
// input, and its columns are taken only when no input has entries. An input
// whose entries declare no rows (a table of no rows) describes a list of
// Int64 elements in the element form: beside inputs that hold it as bases
// and deltas its element entries are left out, the rest is copied.
TEST(MergeBuffers, InputsWithoutRowsMergeWithAnyOther) {
  const std::vector<ColumnDescriptor> cols = {leaf("id", DtypeTag::Int64, 0), leaf("s", DtypeTag::Utf8, 1)};
  const std::vector<ColumnDescriptor> other = {leaf("x", DtypeTag::Int8, 0)};
  // A list of Int64 elements and a string column, as a table with rows
  // describes them and as one without rows does.
  auto list = [](std::vector<ColumnDescriptor> children) {
    return ColumnDescriptor{"l", static_cast<uint8_t>(DtypeTag::ListContainer), std::move(children),
                            kInnerNodeColumnId, std::nullopt};
  };
  const std::vector<ColumnDescriptor> list_rows = {
      list({leaf("__lengths", DtypeTag::Int32, 2), leaf("__bases", DtypeTag::UInt64, 3),
            leaf("__deltas", DtypeTag::UInt64, 4)}),
      leaf("s", DtypeTag::Utf8, 1)};
  const std::vector<ColumnDescriptor> list_no_rows = {
      list({leaf("__lengths", DtypeTag::Int32, 2), leaf("item", DtypeTag::Int64, 3)}), leaf("s", DtypeTag::Utf8, 1)};
  // The element-form list taking bases and deltas above its own ids.
  const std::vector<ColumnDescriptor> list_joined = {
      list({leaf("__lengths", DtypeTag::Int32, 2), leaf("__bases", DtypeTag::UInt64, 4),
            leaf("__deltas", DtypeTag::UInt64, 5)}),
      leaf("s", DtypeTag::Utf8, 1)};
  const auto rows = buffer({{{1, 2}, 0}}, cols);      // 2 payload bytes
  const auto flat_rows = buffer({{{3}, 0}});          // 1 payload byte, no tree
  const auto empty = buffer({});                      // no entries, no tree
  const auto empty_cols = buffer({}, cols);           // no entries, the same tree
  const auto empty_other = buffer({}, other);         // no entries, another tree
  const auto with_list = buffer({{{4}, 2}, {{5}, 3}, {{6}, 4}, {{7}, 1}}, list_rows);  // 4 payload bytes
  // Entries that declare no rows, 1 payload byte each.
  const auto zero_cols = buffer({{{9}, 1, 0, 0}}, cols);
  const auto zero_other = buffer({{{9}, 0, 0, 0}}, other);
  const auto zero_flat = buffer({{{9}, 0, 0, 0}});
  const auto zero_list = buffer({{{9}, 1, 0, 0}}, list_no_rows);
  const auto zero_list_item = buffer({{{8}, 3, 0, 0}, {{9}, 1, 0, 0}}, list_no_rows);  // the element leaf's entry
  const auto zero_list_as_with_rows = buffer({{{9}, 1, 0, 0}}, list_rows);
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> inputs;
    size_t entries;
    size_t payload;  // bytes before the footer
    std::vector<ColumnDescriptor> columns;
    std::string error = "";
  };
  const Case cases[] = {
      {"empty after", {rows, empty}, 1, 2, cols},
      {"empty before", {empty, rows}, 1, 2, cols},
      {"empty between", {rows, empty_other, rows}, 2, 4, cols},
      {"an empty input's other tree before rows", {empty_other, rows}, 1, 2, cols},
      {"an empty input's tree before rows without one", {empty_cols, flat_rows}, 1, 1, {}},
      {"empty inputs only: the first tree", {empty, empty_other, empty_cols}, 0, 0, other},
      {"empty inputs only, no tree", {empty, empty}, 0, 0, {}},
      {"inputs with entries are still compared, to the first of them", {empty_other, rows, flat_rows}, 0, 0, {},
       "cannot merge: buffer 2 has no column tree and buffer 1 has one"},
      {"no rows, the same tree: its blocks are copied", {zero_cols, rows}, 2, 3, cols},
      {"no rows, a list in the element form, before rows", {zero_list, with_list}, 5, 5, list_rows},
      {"no rows, a list in the element form, between rows", {with_list, zero_list, with_list}, 9, 9, list_rows},
      {"no rows, the element leaf's entry is left out", {with_list, zero_list_item}, 5, 5, list_rows},
      {"no rows, the list form of rows: its blocks are copied", {with_list, zero_list_as_with_rows}, 5, 5, list_rows},
      {"no rows anywhere: the forms join too", {zero_list, zero_list_as_with_rows}, 2, 2, list_joined},
      {"inputs with rows are compared to the first of them", {zero_list, with_list, rows}, 0, 0, {},
       "cannot merge: buffer 2 has no column 'l', which buffer 1 has"},
      {"no rows, other columns", {rows, zero_other}, 0, 0, {},
       "cannot merge: buffer 1 has no column 'id', which buffer 0 has"},
      {"no rows, no tree beside a tree", {zero_flat, rows}, 0, 0, {},
       "cannot merge: buffer 0 has no column tree and buffer 1 has one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> spans(c.inputs.begin(), c.inputs.end());
    auto merged = merge_buffers(spans);
    if (!c.error.empty()) {
      EXPECT_TRUE(testing::fails_with(merged, ErrorKind::InvalidInput, c.error));
      continue;
    }
    ASSERT_TRUE(merged) << merged.error().to_string();
    auto atlas = read_atlas(*merged);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->blocks.size(), c.entries);
    EXPECT_EQ(atlas->schema, c.columns);
    EXPECT_EQ(footer_start(*merged), c.payload);
  }
}

// Entries move to the column ids merge_columns gives them, over the same
// bytes; the blocks of entries left out are not copied.
TEST(MergeBuffers, EntriesTakeTheirColumnsInTheResult) {
  auto list = [](std::vector<ColumnDescriptor> children) {
    return ColumnDescriptor{"l", static_cast<uint8_t>(DtypeTag::ListContainer), std::move(children),
                            kInnerNodeColumnId, std::nullopt};
  };
  // [l: list<int64>, n: list<int64>] with l of no rows, then with rows.
  const std::vector<ColumnDescriptor> no_rows = {
      list({leaf("__lengths", DtypeTag::Int32, 2), leaf("item", DtypeTag::Int64, 3)}),
      ColumnDescriptor{"n", static_cast<uint8_t>(DtypeTag::ListContainer),
                       {leaf("__lengths", DtypeTag::Int32, 4), leaf("__bases", DtypeTag::UInt64, 5),
                        leaf("__deltas", DtypeTag::UInt64, 6)},
                       kInnerNodeColumnId, std::nullopt}};
  auto with_rows = no_rows;
  with_rows[0] = list({leaf("__lengths", DtypeTag::Int32, 2), leaf("__bases", DtypeTag::UInt64, 3),
                       leaf("__deltas", DtypeTag::UInt64, 4)});
  for (auto& c : with_rows[1].children) ++c.column_id;
  // l's lengths and element declare no rows, as a list of no rows does.
  const auto first = buffer({{{1}, 2, 0, 0}, {{2, 2}, 3, 0, 0}, {{3}, 4}, {{4}, 5}, {{5}, 6}}, no_rows);
  const auto second = buffer({{{6}, 2}, {{7}, 3}, {{8}, 4}, {{9}, 5}, {{10}, 6}, {{11}, 7}}, with_rows);
  auto merged = merge({first, second});
  ASSERT_TRUE(merged) << merged.error().to_string();
  auto atlas = *read_atlas(*merged);
  std::vector<std::pair<uint16_t, uint8_t>> got;  // column_id, the block's first byte
  for (const auto& m : atlas.blocks) got.emplace_back(m.column_id, (*merged)[m.offset]);
  EXPECT_EQ(got, (std::vector<std::pair<uint16_t, uint8_t>>{
                     {2, 1}, {4, 3}, {5, 4}, {6, 5}, {2, 6}, {7, 7}, {8, 8}, {4, 9}, {5, 10}, {6, 11}}));
  EXPECT_EQ(footer_start(*merged), 10u);  // the element leaf's two bytes are not copied
}

// A cross-column group block records its members' ids, so an entry whose id
// changes cannot point at one.
TEST(MergeBuffers, AnEntryWhoseIdChangesMayNotPointAtAGroupBlock) {
  auto list = [](std::vector<ColumnDescriptor> children) {
    return ColumnDescriptor{"l", static_cast<uint8_t>(DtypeTag::ListContainer), std::move(children),
                            kInnerNodeColumnId, std::nullopt};
  };
  const std::vector<ColumnDescriptor> no_rows = {
      list({leaf("__lengths", DtypeTag::Int32, 1), leaf("item", DtypeTag::Int64, 2)}), leaf("s", DtypeTag::Utf8, 0)};
  const std::vector<ColumnDescriptor> with_rows = {
      list({leaf("__lengths", DtypeTag::Int32, 1), leaf("__bases", DtypeTag::UInt64, 2),
            leaf("__deltas", DtypeTag::UInt64, 3)}),
      leaf("s", DtypeTag::Utf8, 0)};
  const auto first = buffer({{{1}, 1, 0, 0}, {{6, 14, 0}, 0}}, no_rows);
  // Bases (id 2, to become 3) at a block that opens as a group block.
  EXPECT_TRUE(testing::fails_with(
      merge({first, buffer({{{6, 14, 1}, 2}}, with_rows)}), ErrorKind::InvalidFile,
      "invalid vorn file: cannot merge: entry 0 of buffer 1 moves to column id 3 but points at a cross-column group "
      "block, which records its members' ids"));
  EXPECT_TRUE(merge({first, buffer({{{6, 13, 1}, 2}}, with_rows)}));
}

// A buffer of one 4-byte block whose entry claims `offset`.
std::vector<uint8_t> with_offset(uint64_t offset) {
  Atlas atlas;
  BlockMeta m;
  m.offset = offset;
  atlas.blocks = {m};
  std::vector<uint8_t> out = {1, 2, 3, 4};
  auto footer = *write_atlas(atlas);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

TEST(MergeBuffers, OffsetsMustLieBeforeTheFooter) {
  const size_t len = with_offset(0).size();  // 4 + 61 + 16 = 81
  ASSERT_EQ(len, 81u);
  const auto good = buffer({{{1}, 0}});
  struct Case {
    uint64_t offset;
    std::string error;
  };
  const Case cases[] = {
      {3, ""},
      // A zero-length block at the footer start.
      {4, "invalid vorn file: block 0 offset 4 of buffer 1 is not before its footer, which starts at 4"},
      {80, "invalid vorn file: block 0 offset 80 of buffer 1 is not before its footer, which starts at 4"},
      {81, "invalid vorn file: block 0 offset 81 exceeds file length 81"},
      {UINT64_MAX, "invalid vorn file: block 0 offset 18446744073709551615 exceeds file length 81"},
  };
  for (const auto& c : cases) {
    auto merged = merge({good, with_offset(c.offset)});
    if (c.error.empty()) {
      ASSERT_TRUE(merged) << c.offset;
    } else {
      ASSERT_FALSE(merged) << c.offset;
      EXPECT_EQ(merged.error().to_string(), c.error);
    }
  }
}

TEST(MergeBuffers, TheFirstFailingInputDecides) {
  const auto good = buffer({{{1}, 0}});
  auto bad_footer = std::vector<uint8_t>(10);
  EXPECT_EQ(merge({good, with_offset(90), bad_footer}).error().to_string(),
            "invalid vorn file: block 0 offset 90 exceeds file length 81");
  EXPECT_EQ(merge({bad_footer, with_offset(90)}).error().to_string(),
            "invalid vorn file: file too small for vorn footer");
  EXPECT_EQ(merge({good, good, bad_footer}).error().to_string(),
            "invalid vorn file: file too small for vorn footer");
}

// Tables of no columns merge into one; beside rows, the rows' columns.
TEST(MergeBuffers, TablesOfNoColumnsStayTablesOfNoColumns) {
  Atlas none;
  none.no_columns = true;
  const auto no_columns = *write_atlas(none);
  const auto no_tree = buffer({});
  const auto rows = buffer({{{1, 2}, 0}}, {leaf("id", DtypeTag::Int64, 0)});
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> inputs;
    bool no_columns;
    size_t columns;
  };
  const Case cases[] = {
      {"two of no columns", {no_columns, no_columns}, true, 0},
      {"after a buffer without a tree", {no_tree, no_columns}, true, 0},
      {"before a buffer without a tree", {no_columns, no_tree}, true, 0},
      {"beside rows", {no_columns, rows}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> spans(c.inputs.begin(), c.inputs.end());
    auto merged = merge_buffers(spans);
    ASSERT_TRUE(merged) << merged.error().to_string();
    auto atlas = read_atlas(*merged);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->no_columns, c.no_columns);
    EXPECT_EQ(atlas->schema.size(), c.columns);
  }
}

TEST(MergeBuffers, BuffersWithoutTreeGiveNoColumnJson) {
  auto merged = merge({buffer({{{1, 2}, 0}}), buffer({{{3}, 0}})});
  ASSERT_TRUE(merged);
  // json_len is the first trailer field.
  EXPECT_EQ(load_u32_le(merged->data() + merged->size() - 16), 0u);
  // The last block of an input without a tree ends 61 x entries + 16 bytes
  // before that input's end: here the 3 payload bytes are all that is copied.
  EXPECT_EQ(footer_start(*merged), 3u);
}

}  // namespace
}  // namespace zeth
