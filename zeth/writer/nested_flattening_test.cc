/*
 * Checks flatten_nested_column against hand-built expectations. Each Case gives an input column,
 * the first column id, the expected descriptor tree and the leaves in the order they should be
 * appended. check() flattens the column under the name "col" and compares the tree, how far the id
 * counter moved, and each leaf's id, tag, path and contents. The tables cover lists (including the
 * Int64 base and delta form, empty, sliced and nested lists), structs and maps with their key
 * ordering, Int64 elements read from an unaligned buffer, and the last usable leaf id, 65534.
 */
#include "zeth/writer/nested_flattening.h"

#include <cstring>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/writer/writer_test_util.h"

namespace zeth::writer {
namespace {

using testing::arr;

// Expected descriptor of a leaf: no children, its own id, and std::nullopt in the last field, as
// every expected descriptor in these tables has.
ColumnDescriptor leaf(std::string name, DtypeTag tag, uint16_t id) {
  return {std::move(name), static_cast<uint8_t>(tag), {}, id, std::nullopt};
}
// Expected descriptor of an inner node: it carries kInnerNodeColumnId instead of a leaf id, since
// inner nodes own no blocks.
ColumnDescriptor node(std::string name, DtypeTag tag, std::vector<ColumnDescriptor> children) {
  return {std::move(name), static_cast<uint8_t>(tag), std::move(children), kInnerNodeColumnId, std::nullopt};
}

// One leaf as flatten_nested_column should append it; `values` is compared with Array::Equals, so
// its Arrow type must match as well as its contents.
struct ExpectedLeaf {
  uint16_t id;
  DtypeTag tag;
  std::string path;
  std::shared_ptr<arrow::Array> values;
};

// `first_id` seeds the id counter; `leaves` lists the expected leaves in append order, which is
// also their id order.
struct Case {
  const char* name;
  std::shared_ptr<arrow::Array> column;
  uint32_t first_id;
  ColumnDescriptor tree;
  std::vector<ExpectedLeaf> leaves;
};

// Every case is flattened under the name "col", so expected paths start with "col." and the tree
// root is named "col".
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  uint32_t next = c.first_id;
  std::vector<Leaf> leaves;
  auto tree = flatten_nested_column("col", c.column, next, leaves);
  // Stops the case before *tree is read when flattening failed, printing the error text.
  ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
  EXPECT_EQ(*tree, c.tree);
  // The counter must advance by exactly one per leaf: a case starting at 4 with three leaves must
  // leave it at 7.
  EXPECT_EQ(next, c.first_id + c.leaves.size());
  // ASSERT rather than EXPECT, so the loop below never indexes c.leaves past its end.
  ASSERT_EQ(leaves.size(), c.leaves.size());
  for (size_t i = 0; i < leaves.size(); ++i) {
    EXPECT_EQ(leaves[i].column_id, c.leaves[i].id) << i;
    EXPECT_EQ(leaves[i].dtype_tag, c.leaves[i].tag) << i;
    EXPECT_EQ(leaves[i].path, c.leaves[i].path) << i;
    // Equals also compares types, which is why the Float16 leaf below expects a float16 array even
    // though its tag is UInt64.
    EXPECT_TRUE(leaves[i].array->Equals(*c.leaves[i].values))
        << i << ": " << leaves[i].array->ToString() << " vs " << c.leaves[i].values->ToString();
  }
}

// Type shorthands shared by the case tables below.
auto i32 = arrow::int32();
auto i64 = arrow::int64();
auto u64 = arrow::uint64();
auto utf8 = arrow::utf8();

TEST(FlattenNestedColumn, Lists) {
  // Worked example from the third case: rows [-1, 3], [] and [5, 4] give bases [2^64-1, 0, 5] (-1
  // wraps, an empty row gets 0) and deltas [0, 4, 0, 2^64-1] (3 - (-1) = 4, 4 - 5 wraps). Slice(1,
  // 2) keeps rows [4] and [5, 6], so the elements start at offset 3. An Int64 list with no rows
  // takes the element form, and a Float16 element falls back to the UInt64 tag.
  const Case cases[] = {
      {"Int32 elements keep their own leaf and type", arr(arrow::list(i32), "[[1, 2], [5], []]"), 0,
       node("col", DtypeTag::ListContainer, {leaf("__lengths", DtypeTag::Int32, 0), leaf("item", DtypeTag::Int32, 1)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2, 1, 0]")},
        {1, DtypeTag::Int32, "col.item", arr(i32, "[1, 2, 5]")}}},
      {"equal lengths still give one length per row", arr(arrow::list(i64), "[[10, 11], [20, 25]]"), 0,
       node("col", DtypeTag::ListContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("__bases", DtypeTag::UInt64, 1),
             leaf("__deltas", DtypeTag::UInt64, 2)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2, 2]")},
        {1, DtypeTag::UInt64, "col.__bases", arr(u64, "[10, 20]")},
        {2, DtypeTag::UInt64, "col.__deltas", arr(u64, "[0, 1, 0, 5]")}}},
      {"Int64 negatives and empty rows wrap in 64 bits", arr(arrow::list(i64), "[[-1, 3], [], [5, 4]]"), 4,
       node("col", DtypeTag::ListContainer,
            {leaf("__lengths", DtypeTag::Int32, 4), leaf("__bases", DtypeTag::UInt64, 5),
             leaf("__deltas", DtypeTag::UInt64, 6)}),
       {{4, DtypeTag::Int32, "col.__lengths", arr(i32, "[2, 0, 2]")},
        {5, DtypeTag::UInt64, "col.__bases", arr(u64, "[18446744073709551615, 0, 5]")},
        {6, DtypeTag::UInt64, "col.__deltas", arr(u64, "[0, 4, 0, 18446744073709551615]")}}},
      {"all rows empty keep their row count", arr(arrow::list(utf8), "[[], [], []]"), 0,
       node("col", DtypeTag::ListContainer, {leaf("__lengths", DtypeTag::Int32, 0), leaf("item", DtypeTag::Utf8, 1)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[0, 0, 0]")},
        {1, DtypeTag::Utf8, "col.item", arr(utf8, "[]")}}},
      {"no rows: element form whatever the element", arr(arrow::list(i64), "[]"), 0,
       node("col", DtypeTag::ListContainer, {leaf("__lengths", DtypeTag::Int32, 0), leaf("item", DtypeTag::Int64, 1)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[]")}, {1, DtypeTag::Int64, "col.item", arr(i64, "[]")}}},
      {"strings", arr(arrow::list(utf8), R"([["a"], ["b", "c"]])"), 0,
       node("col", DtypeTag::ListContainer, {leaf("__lengths", DtypeTag::Int32, 0), leaf("item", DtypeTag::Utf8, 1)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[1, 2]")},
        {1, DtypeTag::Utf8, "col.item", arr(utf8, R"(["a", "b", "c"])")}}},
      {"sliced: elements start at the first offset", arr(arrow::list(i32), "[[1, 2, 3], [4], [5, 6], [7]]")->Slice(1, 2),
       0, node("col", DtypeTag::ListContainer, {leaf("__lengths", DtypeTag::Int32, 0), leaf("item", DtypeTag::Int32, 1)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[1, 2]")},
        {1, DtypeTag::Int32, "col.item", arr(i32, "[4, 5, 6]")}}},
      {"sliced Int64 list", arr(arrow::list(i64), "[[1, 2, 3], [40, 41], [50]]")->Slice(1, 2), 0,
       node("col", DtypeTag::ListContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("__bases", DtypeTag::UInt64, 1),
             leaf("__deltas", DtypeTag::UInt64, 2)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2, 1]")},
        {1, DtypeTag::UInt64, "col.__bases", arr(u64, "[40, 50]")},
        {2, DtypeTag::UInt64, "col.__deltas", arr(u64, "[0, 1, 0]")}}},
      {"Float64 elements keep their type", arr(arrow::list(arrow::float64()), "[[1.5], [-2.0]]"), 0,
       node("col", DtypeTag::ListContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("item", DtypeTag::Float64, 1)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[1, 1]")},
        {1, DtypeTag::Float64, "col.item", arr(arrow::float64(), "[1.5, -2.0]")}}},
      {"Float16 elements become a leaf that is refused later", arr(arrow::list(arrow::float16()), "[[1]]"), 0,
       node("col", DtypeTag::ListContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("item", DtypeTag::UInt64, 1)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[1]")},
        {1, DtypeTag::UInt64, "col.item", arr(arrow::float16(), "[1]")}}},
      {"list of struct", arr(arrow::list(arrow::struct_({arrow::field("x", i32), arrow::field("y", utf8)})),
                             R"([[{"x": 1, "y": "a"}], [{"x": 2, "y": "b"}, {"x": 3, "y": "c"}]])"),
       0,
       node("col", DtypeTag::ListContainer,
            {leaf("__lengths", DtypeTag::Int32, 0),
             node("item", DtypeTag::StructContainer, {leaf("x", DtypeTag::Int32, 1), leaf("y", DtypeTag::Utf8, 2)})}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[1, 2]")},
        {1, DtypeTag::Int32, "col.item.x", arr(i32, "[1, 2, 3]")},
        {2, DtypeTag::Utf8, "col.item.y", arr(utf8, R"(["a", "b", "c"])")}}},
      {"list of list of Int64", arr(arrow::list(arrow::list(i64)), "[[[1, 2]], [[3], []]]"), 0,
       node("col", DtypeTag::ListContainer,
            {leaf("__lengths", DtypeTag::Int32, 0),
             node("item", DtypeTag::ListContainer,
                  {leaf("__lengths", DtypeTag::Int32, 1), leaf("__bases", DtypeTag::UInt64, 2),
                   leaf("__deltas", DtypeTag::UInt64, 3)})}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[1, 2]")},
        {1, DtypeTag::Int32, "col.item.__lengths", arr(i32, "[2, 1, 0]")},
        {2, DtypeTag::UInt64, "col.item.__bases", arr(u64, "[1, 3, 0]")},
        {3, DtypeTag::UInt64, "col.item.__deltas", arr(u64, "[0, 1, 0]")}}},
  };
  // SCOPED_TRACE in check() names the failing case, so one loop serves the whole table.
  for (const Case& c : cases) check(c);
}

// Struct children keep their own types, an Int64 field included: the base and delta form is
// applied only to list elements.
TEST(FlattenNestedColumn, StructsAndMaps) {
  // Shared by the struct cases, including the sliced one, where Slice(1, 2) must also slice each
  // child, giving a = [2, 3].
  auto struct_type = arrow::struct_({arrow::field("a", i64), arrow::field("b", utf8)});
  auto map_type = arrow::map(utf8, i64);
  // Worked example from the second map case: the first map's keys ab, é, a, ab sort by unsigned
  // bytes to a, ab, ab, é; the two "ab" entries stay in input order (values 1 then 4), and é's
  // leading byte, above 0x7F, puts it last. Each map is sorted alone, so [y, x] becomes [x, y]
  // after "z", and the empty map adds only a length of 0. Non-Utf8 keys keep their order, and list
  // values move with their keys as a whole.
  const Case cases[] = {
      {"struct under counter 7", arr(struct_type, R"([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}])"), 7,
       node("col", DtypeTag::StructContainer, {leaf("a", DtypeTag::Int64, 7), leaf("b", DtypeTag::Utf8, 8)}),
       {{7, DtypeTag::Int64, "col.a", arr(i64, "[1, 2]")}, {8, DtypeTag::Utf8, "col.b", arr(utf8, R"(["x", "y"])")}}},
      {"sliced struct slices its children",
       arr(struct_type, R"([{"a": 1, "b": "x"}, {"a": 2, "b": "y"}, {"a": 3, "b": "z"}])")->Slice(1, 2), 0,
       node("col", DtypeTag::StructContainer, {leaf("a", DtypeTag::Int64, 0), leaf("b", DtypeTag::Utf8, 1)}),
       {{0, DtypeTag::Int64, "col.a", arr(i64, "[2, 3]")}, {1, DtypeTag::Utf8, "col.b", arr(utf8, R"(["y", "z"])")}}},
      {"struct holding a LargeList and a Float16",
       arr(arrow::struct_({arrow::field("l", arrow::large_list(i64)), arrow::field("h", arrow::float16())}),
           R"([{"l": [1], "h": 1}])"),
       0, node("col", DtypeTag::StructContainer, {leaf("l", DtypeTag::UInt64, 0), leaf("h", DtypeTag::UInt64, 1)}),
       {{0, DtypeTag::UInt64, "col.l", arr(arrow::large_list(i64), "[[1]]")},
        {1, DtypeTag::UInt64, "col.h", arr(arrow::float16(), "[1]")}}},
      {"Utf8 map keys are ordered, values follow", arr(map_type, R"([[["b", 1], ["a", 2]]])"), 0,
       node("col", DtypeTag::MapContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("key", DtypeTag::Utf8, 1), leaf("value", DtypeTag::Int64, 2)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2]")},
        {1, DtypeTag::Utf8, "col.key", arr(utf8, R"(["a", "b"])")},
        {2, DtypeTag::Int64, "col.value", arr(i64, "[2, 1]")}}},
      {"prefix first, equal keys stable, bytes unsigned, per map",
       arr(map_type, R"([[["ab", 1], ["\u00e9", 2], ["a", 3], ["ab", 4]], [["z", 5]], [], [["y", 6], ["x", 7]]])"), 0,
       node("col", DtypeTag::MapContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("key", DtypeTag::Utf8, 1), leaf("value", DtypeTag::Int64, 2)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[4, 1, 0, 2]")},
        {1, DtypeTag::Utf8, "col.key", arr(utf8, R"(["a", "ab", "ab", "\u00e9", "z", "x", "y"])")},
        {2, DtypeTag::Int64, "col.value", arr(i64, "[3, 1, 4, 2, 5, 7, 6]")}}},
      {"sliced map", arr(map_type, R"([[["q", 9]], [["b", 1], ["a", 2]], [["c", 3]]])")->Slice(1, 2), 0,
       node("col", DtypeTag::MapContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("key", DtypeTag::Utf8, 1), leaf("value", DtypeTag::Int64, 2)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2, 1]")},
        {1, DtypeTag::Utf8, "col.key", arr(utf8, R"(["a", "b", "c"])")},
        {2, DtypeTag::Int64, "col.value", arr(i64, "[2, 1, 3]")}}},
      {"other key types keep their order", arr(arrow::map(i32, utf8), R"([[[2, "x"], [1, "y"]]])"), 0,
       node("col", DtypeTag::MapContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("key", DtypeTag::Int32, 1), leaf("value", DtypeTag::Utf8, 2)}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2]")},
        {1, DtypeTag::Int32, "col.key", arr(i32, "[2, 1]")},
        {2, DtypeTag::Utf8, "col.value", arr(utf8, R"(["x", "y"])")}}},
      {"map values that are lists move as a whole",
       arr(arrow::map(utf8, arrow::list(i32)), R"([[["b", [1, 2]], ["a", [3]]]])"), 0,
       node("col", DtypeTag::MapContainer,
            {leaf("__lengths", DtypeTag::Int32, 0), leaf("key", DtypeTag::Utf8, 1),
             node("value", DtypeTag::ListContainer,
                  {leaf("__lengths", DtypeTag::Int32, 2), leaf("item", DtypeTag::Int32, 3)})}),
       {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2]")},
        {1, DtypeTag::Utf8, "col.key", arr(utf8, R"(["a", "b"])")},
        {2, DtypeTag::Int32, "col.value.__lengths", arr(i32, "[1, 2]")},
        {3, DtypeTag::Int32, "col.value.item", arr(i32, "[3, 1, 2]")}}},
  };
  // Runs every struct and map case through check().
  for (const Case& c : cases) check(c);
}

// Places three Int64 elements 4 bytes into an allocation, so the element data does not start on an
// 8-byte boundary, and expects the same bases and deltas as for an aligned buffer.
TEST(FlattenNestedColumn, Int64ElementsInAnUnalignedBuffer) {
  // 28 bytes: 4 bytes of lead-in and then three 8-byte values.
  auto raw = *arrow::AllocateBuffer(8 * 3 + 4);
  const int64_t values[] = {10, 13, -1};
  std::memcpy(raw->mutable_data() + 4, values, sizeof(values));
  // A 24-byte view starting at byte 4, covering exactly the three values.
  auto shifted = arrow::SliceBuffer(std::shared_ptr<arrow::Buffer>(std::move(raw)), 4, 24);
  // No validity buffer and a null count of 0: all three elements are valid.
  auto elements = arrow::MakeArray(arrow::ArrayData::Make(i64, 3, {nullptr, shifted}, 0));
  auto offsets = arr(i32, "[0, 2, 3]");
  // Offsets [0, 2, 3] form the rows [10, 13] and [-1], giving bases [10, 2^64-1] and deltas [0, 3,
  // 0].
  auto list = *arrow::ListArray::FromArrays(*offsets, *elements);
  check({"unaligned", list, 0,
         node("col", DtypeTag::ListContainer,
              {leaf("__lengths", DtypeTag::Int32, 0), leaf("__bases", DtypeTag::UInt64, 1),
               leaf("__deltas", DtypeTag::UInt64, 2)}),
         {{0, DtypeTag::Int32, "col.__lengths", arr(i32, "[2, 1]")},
          {1, DtypeTag::UInt64, "col.__bases", arr(u64, "[10, 18446744073709551615]")},
          {2, DtypeTag::UInt64, "col.__deltas", arr(u64, "[0, 3, 0]")}}});
}

// A two-leaf struct puts its second leaf on the id one above the first, so moving the start by one
// crosses the limit.
TEST(FlattenNestedColumn, LeafIdsNeverReachTheInnerNodeMarker) {
  auto column = arr(arrow::struct_({arrow::field("a", i64), arrow::field("b", i64)}), R"([{"a": 1, "b": 2}])");
  {
    uint32_t next = 65533;  // ids 65533 and 65534 are the last ones
    std::vector<Leaf> leaves;
    auto tree = flatten_nested_column("s", column, next, leaves);
    ASSERT_TRUE(tree.has_value());
    // Leaves a gets 65533 and b gets 65534, which is still accepted.
    EXPECT_EQ(leaves.back().column_id, 65534);
  }
  {
    // Leaf a would take 65534, but b would need 65535, the inner-node marker.
    uint32_t next = 65534;
    std::vector<Leaf> leaves;
    auto tree = flatten_nested_column("s", column, next, leaves);
    ASSERT_FALSE(tree.has_value());
    // The message names the leaf by its path, "s.b", and the id it would have needed.
    EXPECT_EQ(tree.error(), CoreError::invalid_input("too many columns: leaf 's.b' would need column id 65535, but "
                                                     "ids stop at 65534 (65535 marks inner nodes)"));
  }
}

}  // namespace
}  // namespace zeth::writer
