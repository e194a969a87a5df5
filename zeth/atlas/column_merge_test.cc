/*
 * Tests merge_columns on hand-built Atlas values. The helpers build descriptors and footer
 * entries, and each table of cases runs its input sets through one check. Joining cases compare
 * the result's column tree and per-entry ids exactly. Refusal cases compare the error kind and its
 * whole text. A last test checks the type text and comparison that the merge relies on. Leaf ids
 * are chosen so that a shifted, new or dropped id shows up in the expected vectors.
 */
#include "zeth/atlas/column_merge.h"

#include <gtest/gtest.h>

#include "zeth/atlas/column_type.h"
#include "zeth/test_util.h"

namespace zeth {
namespace {

using D = DtypeTag;
using Ids = std::vector<std::optional<uint16_t>>;

// A column with no children, whose column_id is the id that entries name. The last field is left
// empty here and in node, so equality with expected trees never turns on it.
ColumnDescriptor leaf(std::string name, D tag, uint16_t id) {
  return ColumnDescriptor{std::move(name), static_cast<uint8_t>(tag), {}, id, std::nullopt};
}

// An inner column carries kInnerNodeColumnId rather than an id of its own; the leaves below it
// carry the ids.
ColumnDescriptor node(std::string name, D tag, std::vector<ColumnDescriptor> children) {
  return ColumnDescriptor{std::move(name), static_cast<uint8_t>(tag), std::move(children), kInnerNodeColumnId,
                          std::nullopt};
}

// A list of Int64 elements as the writer describes it with rows (lengths,
// bases, deltas from `first`) and without (lengths, one element leaf).
ColumnDescriptor int64_list(std::string name, uint16_t first) {
  // Three consecutive ids. With first = 6: lengths 6, bases 7, deltas 8.
  return node(std::move(name), D::ListContainer,
              {leaf("__lengths", D::Int32, first), leaf("__bases", D::UInt64, static_cast<uint16_t>(first + 1)),
               leaf("__deltas", D::UInt64, static_cast<uint16_t>(first + 2))});
}
// Two consecutive ids, one fewer than int64_list. With first = 4: lengths 4, element 5. This is
// why every later leaf in kEmptyInner sits one id below its match in kFullInner.
ColumnDescriptor int64_list_no_rows(std::string name, uint16_t first) {
  return node(std::move(name), D::ListContainer,
              {leaf("__lengths", D::Int32, first), leaf("item", D::Int64, static_cast<uint16_t>(first + 1))});
}
// A list with an element the caller chooses, used for elements that are not an Int64 leaf and for
// nesting one list in another.
ColumnDescriptor list_of(std::string name, uint16_t lengths, ColumnDescriptor element) {
  return node(std::move(name), D::ListContainer, {leaf("__lengths", D::Int32, lengths), std::move(element)});
}

// One entry per (column_id, row_count).
Atlas atlas(std::vector<ColumnDescriptor> columns, std::vector<std::pair<uint16_t, uint32_t>> entries) {
  Atlas a;
  a.schema = std::move(columns);
  // Blocks keep the given order and offset is just the entry's index. A row count of 0 makes an
  // entry that declares no rows.
  for (auto [id, rows] : entries) {
    BlockMeta m;
    m.offset = a.blocks.size();
    m.column_id = id;
    m.row_count = rows;
    a.blocks.push_back(m);
  }
  return a;
}

// Table [l: list<list<int64>>, m: list<int64>, s: string], leaves numbered
// from 3. A slice whose inner lists are all empty holds l's inner list in
// the element form, so m's leaves come one id earlier.
const ColumnDescriptor kS = leaf("s", D::Utf8, 2);
// l's inner list holds ids 4 (lengths) and 5 (element), and m holds 6 to 8. kEmptyInnerSlice gives
// entries only to 3, 6, 7, 8 and 2, so the inner list's own leaves have none.
const std::vector<ColumnDescriptor> kEmptyInner = {list_of("l", 3, int64_list_no_rows("item", 4)),
                                                   int64_list("m", 6), kS};
// Every leaf from 3 to 9: l's lengths 3, inner lengths 4, bases 5, deltas 6, m 7 to 9; s stays at
// 2 in both trees.
const std::vector<ColumnDescriptor> kFullInner = {list_of("l", 3, int64_list("item", 4)), int64_list("m", 7), kS};
const Atlas kEmptyInnerSlice = atlas(kEmptyInner, {{3, 1}, {6, 1}, {7, 1}, {8, 1}, {2, 1}});
const Atlas kFullInnerSlice = atlas(kFullInner, {{3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {2, 1}});

// The first slice's tree, its inner list taking bases and deltas under new
// ids above its own.
const std::vector<ColumnDescriptor> kEmptyInnerJoined = {
    list_of("l", 3,
            node("item", D::ListContainer,
                 {leaf("__lengths", D::Int32, 4), leaf("__bases", D::UInt64, 9), leaf("__deltas", D::UInt64, 10)})),
    int64_list("m", 6), kS};

// columns is the expected result list; ids is the expected entry_ids, one vector per input in
// input order.
struct JoinCase {
  const char* name;
  std::vector<Atlas> inputs;
  std::vector<ColumnDescriptor> columns;
  std::vector<Ids> ids;
};

TEST(MergeColumns, SlicesOfOneTableJoinWhateverFormTheirDataGave) {
  const auto s_only = [](uint16_t id) { return leaf("s", D::Utf8, id); };
  // A map<string, list<int64>> whose maps are all empty, and one with values.
  const auto map_of = [](ColumnDescriptor value) {
    // The map's lengths take id 1 and its key id 2, so its value list starts at 3 and s takes 0,
    // below all of them.
    return node("mp", D::MapContainer, {leaf("__lengths", D::Int32, 1), leaf("key", D::Utf8, 2), std::move(value)});
  };
  // The reference is empty_maps, since its first entry declares 2 rows. Its highest id is 4, so
  // the joined bases and deltas take 5 and 6, and full_maps's entries 4 and 5 move there.
  const std::vector<ColumnDescriptor> empty_maps = {map_of(int64_list_no_rows("value", 3)), s_only(0)};
  const std::vector<ColumnDescriptor> full_maps = {map_of(int64_list("value", 3)), s_only(0)};
  // A list<struct<v: list<int64>>> whose lists are all empty.
  const auto structs = [](ColumnDescriptor v) {
    // v's lengths take id 2, after ls's lengths at 1. The reference's element leaf is 3, so the
    // joined bases and deltas become 4 and 5.
    return std::vector{list_of("ls", 1, node("item", D::StructContainer, {std::move(v)}))};
  };
  // The same ids as kFullInner, but with s in its 64-bit form. Only s (2) and the inner bases (5)
  // get entries, so kEmptyInnerSlice stays the reference and the result takes LargeUtf8 from this
  // input.
  const std::vector<ColumnDescriptor> wide = {list_of("l", 3, int64_list("item", 4)), int64_list("m", 7),
                                              leaf("s", D::LargeUtf8, 2)};
  auto wide_joined = kEmptyInnerJoined;
  // The expected tree is the reference's joined tree, with only s switched to the wide tag.
  wide_joined[2].dtype_tag = static_cast<uint8_t>(D::LargeUtf8);

  // In the first case the reference is kEmptyInnerSlice, whose highest id is 8, so the inner bases
  // and deltas take 9 and 10. The second input's entries 5 and 6 then go to 9 and 10, and its m
  // leaves 7, 8, 9 go to 6, 7, 8. In the second case kFullInner is the reference, so the empty
  // slice's m leaves 6, 7, 8 move up to 7, 8, 9.
  const JoinCase cases[] = {
      {"inner lists empty, then with values",
       {kEmptyInnerSlice, kFullInnerSlice},
       kEmptyInnerJoined,
       {{3, 6, 7, 8, 2}, {3, 4, 9, 10, 6, 7, 8, 2}}},
      {"with values, then inner lists empty: the element leaf has no entries",
       {kFullInnerSlice, kEmptyInnerSlice},
       kFullInner,
       {{3, 4, 5, 6, 7, 8, 9, 2}, {3, 7, 8, 9, 2}}},
      {"empty, full, empty",
       {kEmptyInnerSlice, kFullInnerSlice, kEmptyInnerSlice},
       kEmptyInnerJoined,
       {{3, 6, 7, 8, 2}, {3, 4, 9, 10, 6, 7, 8, 2}, {3, 6, 7, 8, 2}}},
      {"an element leaf with entries of no rows: left out",
       {kFullInnerSlice, atlas(kEmptyInner, {{3, 1}, {4, 0}, {5, 0}, {6, 1}, {2, 1}})},
       kFullInner,
       {{3, 4, 5, 6, 7, 8, 9, 2}, {3, 4, std::nullopt, 7, 2}}},
      {"the same form: ids unchanged", {kEmptyInnerSlice, kEmptyInnerSlice}, kEmptyInner,
       {{3, 6, 7, 8, 2}, {3, 6, 7, 8, 2}}},
      {"a string in its 64-bit form, and bases and deltas, from another input",
       {kEmptyInnerSlice, atlas(wide, {{2, 1}, {5, 1}})},
       wide_joined,
       {{3, 6, 7, 8, 2}, {2, 9}}},
      {"map values", {atlas(empty_maps, {{1, 2}, {2, 0}, {0, 2}}), atlas(full_maps, {{1, 1}, {3, 1}, {4, 1}, {5, 1}})},
       {map_of(node("value", D::ListContainer,
                    {leaf("__lengths", D::Int32, 3), leaf("__bases", D::UInt64, 5), leaf("__deltas", D::UInt64, 6)})),
        s_only(0)},
       {{1, 2, 0}, {1, 3, 5, 6}}},
      {"a list inside a struct inside a list",
       {atlas(structs(int64_list_no_rows("v", 2)), {{1, 3}}), atlas(structs(int64_list("v", 2)), {{1, 1}, {2, 1}, {4, 2}})},
       structs(node("v", D::ListContainer,
                    {leaf("__lengths", D::Int32, 2), leaf("__bases", D::UInt64, 4), leaf("__deltas", D::UInt64, 5)})),
       {{1}, {1, 2, 5}}},
      {"an entry of no leaf is left out", {atlas({kS}, {{2, 1}, {7, 1}}), atlas({kS}, {{7, 1}, {2, 1}})}, {kS},
       {{2, std::nullopt}, {std::nullopt, 2}}},
      {"grouped columns listed last, duplicate names in order",
       {atlas({leaf("a", D::Int64, 0), leaf("a", D::Utf8, 1), leaf("b", D::Utf8, 2)}, {{0, 1}, {1, 1}, {2, 1}}),
        atlas({leaf("a", D::Int64, 0), leaf("b", D::Utf8, 2), leaf("a", D::Utf8, 1)}, {{2, 1}, {1, 1}, {0, 1}})},
       {leaf("a", D::Int64, 0), leaf("a", D::Utf8, 1), leaf("b", D::Utf8, 2)},
       {{0, 1, 2}, {2, 1, 0}}},
      // Inputs without entries add nothing and are not compared; the first
      // input with rows decides.
      {"without entries, other columns", {atlas({leaf("x", D::Int8, 0)}, {}), kFullInnerSlice}, kFullInner,
       {{}, {3, 4, 5, 6, 7, 8, 9, 2}}},
      {"rows decide over entries without rows",
       {atlas(kEmptyInner, {{2, 0}}), kFullInnerSlice}, kFullInner, {{2}, {3, 4, 5, 6, 7, 8, 9, 2}}},
      {"no entries anywhere: the first list", {atlas({}, {}), atlas({kS}, {}), atlas(kFullInner, {})}, {kS},
       {{}, {}, {}}},
      {"no tree anywhere: entries as they are", {atlas({}, {{5, 1}, {9, 0}}), atlas({}, {{1, 1}})}, {},
       {{5, 9}, {1}}},
  };
  // An ASSERT failure ends the whole test, so a failed merge stops the later cases and prints its
  // error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = merge_columns(c.inputs);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->columns, c.columns);
    EXPECT_EQ(got->entry_ids, c.ids);
  }
}

// text is the error's whole message, checked together with kind.
struct RefusalCase {
  const char* name;
  std::vector<Atlas> inputs;
  ErrorKind kind;
  std::string text;
};

TEST(MergeColumns, OtherTablesAreRefusedNamingTheColumn) {
  // id sits at column_id 0 and s at 1. The "other place" case swaps these ids, keeping names and
  // types, and that alone makes the columns differ in place.
  const std::vector<ColumnDescriptor> cols = {leaf("id", D::Int64, 0), leaf("s", D::Utf8, 1)};
  // One entry of one row on column_id 0, whatever that names, so every buffer built this way has
  // entries with rows and is compared.
  const auto with = [](std::vector<ColumnDescriptor> columns) { return atlas(std::move(columns), {{0, 1}}); };
  const Atlas base = with(cols);
  const auto st = [](std::vector<ColumnDescriptor> fields) { return node("st", D::StructContainer, std::move(fields)); };
  // Buffers are named by index. In "other type", buffer 1 matches and buffer 2 is the one that
  // differs. In "a list one level deeper", l matches, so m is named as the first column in the
  // reference's order that differs. When buffer 0's entry declares no rows, buffer 1 becomes the
  // reference, and buffer 2 is still compared because it has entries. The two id cases blame the
  // buffer in which one id covers both leaves.
  const RefusalCase cases[] = {
      {"other name", {base, with({leaf("id", D::Int64, 0), leaf("t", D::Utf8, 1)})}, ErrorKind::InvalidInput,
       "cannot merge: buffer 1 has no column 's', which buffer 0 has"},
      {"one column more", {base, with({leaf("id", D::Int64, 0), leaf("s", D::Utf8, 1), leaf("z", D::Int8, 2)})},
       ErrorKind::InvalidInput, "cannot merge: buffer 1 has a column 'z', which buffer 0 has not"},
      {"other type", {base, base, with({leaf("id", D::Int32, 0), leaf("s", D::Utf8, 1)})}, ErrorKind::InvalidInput,
       "cannot merge: column 'id' is int64 in buffer 0 and int32 in buffer 2"},
      {"string and binary", {base, with({leaf("id", D::Int64, 0), leaf("s", D::LargeBinary, 1)})},
       ErrorKind::InvalidInput, "cannot merge: column 's' is string in buffer 0 and large_binary in buffer 1"},
      {"other place in the table", {base, with({leaf("s", D::Utf8, 0), leaf("id", D::Int64, 1)})},
       ErrorKind::InvalidInput, "cannot merge: column 'id' is at index 0 in buffer 0 and at index 1 in buffer 1"},
      {"list elements of another type",
       {with({int64_list("l", 1)}), with({list_of("l", 1, leaf("item", D::Int32, 2))})}, ErrorKind::InvalidInput,
       "cannot merge: column 'l' is list<item: int64> in buffer 0 and list<item: int32> in buffer 1"},
      {"struct fields in another order",
       {with({st({leaf("x", D::Int64, 1), leaf("y", D::Utf8, 2)})}),
        with({st({leaf("y", D::Utf8, 1), leaf("x", D::Int64, 2)})})},
       ErrorKind::InvalidInput,
       "cannot merge: column 'st' is struct<x: int64, y: string> in buffer 0 and struct<y: string, x: int64> in "
       "buffer 1"},
      {"a list one level deeper",
       {kFullInnerSlice, atlas({list_of("l", 3, int64_list("item", 4)), list_of("m", 7, int64_list("item", 8)), kS},
                               {{2, 1}})},
       ErrorKind::InvalidInput,
       "cannot merge: column 'm' is list<item: int64> in buffer 0 and list<item: list<item: int64>> in buffer 1"},
      {"a tree beside none", {base, atlas({}, {{0, 1}})}, ErrorKind::InvalidInput,
       "cannot merge: buffer 1 has no column tree and buffer 0 has one"},
      {"none beside a tree", {atlas({}, {{0, 1}}), base}, ErrorKind::InvalidInput,
       "cannot merge: buffer 1 has a column tree and buffer 0 has none"},
      {"compared with the first input with rows", {atlas(cols, {{0, 0}}), base, atlas({leaf("x", D::Int8, 0)}, {{0, 0}})},
       ErrorKind::InvalidInput, "cannot merge: buffer 2 has no column 'id', which buffer 1 has"},
      // Forms that no slicing gives and that cannot be joined.
      {"Int64 elements held as values beside bases and deltas",
       {kFullInnerSlice, atlas(kEmptyInner, {{3, 1}, {5, 2}})}, ErrorKind::InvalidInput,
       "cannot merge: column 'l.item' holds Int64 elements as values in buffer 1, which cannot join the bases and "
       "deltas another buffer holds them as"},
      {"lengths held as one shared length",
       {with({int64_list("l", 1)}),
        with({node("l", D::ListContainer,
                   {leaf("__const_len", D::Int32, 1), leaf("__bases", D::UInt64, 2), leaf("__deltas", D::UInt64, 3)})})},
       ErrorKind::InvalidInput, "cannot merge: column 'l' is stored in another form in buffer 1 than in buffer 0"},
      {"one id for two leaves where the other input has two",
       {with({st({leaf("x", D::Int64, 1), leaf("y", D::Int64, 1)})}),
        with({st({leaf("x", D::Int64, 1), leaf("y", D::Int64, 2)})})},
       ErrorKind::InvalidFile, "invalid vorn file: cannot merge: column id 1 names more than one column of buffer 0"},
      {"two leaves of one id where the first input has two",
       {with({st({leaf("x", D::Int64, 1), leaf("y", D::Int64, 2)})}),
        with({st({leaf("x", D::Int64, 1), leaf("y", D::Int64, 1)})})},
       ErrorKind::InvalidFile, "invalid vorn file: cannot merge: column id 1 names more than one column of buffer 1"},
  };
  // fails_with is given the merge result, the expected kind and the expected text, under each
  // case's trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(testing::fails_with(merge_columns(c.inputs), c.kind, c.text));
  }
}

TEST(ColumnType, TextAndComparisonLookThroughTheStoredForm) {
  const auto map = node("mp", D::MapContainer,
                        {leaf("__lengths", D::Int32, 1), leaf("key", D::Utf8, 2), int64_list_no_rows("value", 3)});
  const auto st = node("st", D::StructContainer, {leaf("t", D::TimestampMillis, 5), map});
  // The map's value is stored in element form with no rows, yet it prints as list<item: int64>,
  // the same text the base-and-delta form gives.
  EXPECT_EQ(column_type_text(st), "struct<t: timestamp[ms], mp: map<string, list<item: int64>>>");
  EXPECT_EQ(column_type_text(list_of("l", 1, leaf("element", D::Decimal128, 2))),
            "list<element: decimal128(38, 10)>");
  // Names a and b and first ids 1 and 7 differ, but neither is compared; both lists read as Int64
  // items.
  EXPECT_TRUE(same_column_type(int64_list("a", 1), int64_list_no_rows("b", 7)));
  EXPECT_TRUE(same_column_type(leaf("a", D::Binary, 1), leaf("a", D::LargeBinary, 1)));
  EXPECT_FALSE(same_column_type(leaf("a", D::Binary, 1), leaf("a", D::Utf8, 1)));
  // The two-child list whose element is UInt64 does not read as Int64 items while the three-child
  // one does, so the types differ.
  EXPECT_FALSE(same_column_type(int64_list("a", 1), list_of("a", 1, leaf("item", D::UInt64, 2))));
  // Element names are part of a list's type unless both read as Int64 items.
  EXPECT_FALSE(same_column_type(list_of("a", 1, leaf("item", D::Utf8, 2)), list_of("a", 1, leaf("x", D::Utf8, 2))));
  // Both read as Int64 items, so the element names item and element are not compared here, unlike
  // the Utf8 case above.
  EXPECT_TRUE(same_column_type(int64_list_no_rows("a", 1), list_of("a", 1, leaf("element", D::Int64, 2))));
}

}  // namespace
}  // namespace zeth
