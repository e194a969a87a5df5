// Flattening a List, Struct or Map column into leaf columns and its
// ColumnDescriptor tree.
//
// Leaves take consecutive column ids depth-first; inner nodes (struct, list,
// map) carry kInnerNodeColumnId and own no blocks.
//
//   List    leaves "__lengths" (Int32, one element count per row), then
//           either, for Int64 elements, "__bases" (UInt64, the first element
//           of each row, 0 for an empty row) and "__deltas" (UInt64, each
//           element minus its row's base, wrapping), or the element subtree
//           under the element field's name
//   Struct  the children in field order, under their field names (a struct
//           without fields has no leaf to carry its rows: refused unless empty)
//   Map     "__lengths" (entries per map), then the subtree "key", then
//           "value"; with Utf8 keys the entries of each map are ordered by
//           key bytes (stable)
//   other   the array itself is a leaf
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/atlas/atlas.h"
#include "zeth/dtype.h"
#include "zeth/error.h"

namespace zeth::writer {

// Levels a column tree may have, its root and leaves included. The footer
// keeps the tree as JSON, which is read back with at most 128 nested
// containers: the column list, then an object and a children list per level.
inline constexpr uint32_t kMaxColumnTreeDepth = 63;

struct Leaf {
  std::shared_ptr<arrow::Array> array;
  uint16_t column_id = 0;
  DtypeTag dtype_tag = DtypeTag::UInt64;
  std::string path;  // "order.items.price": where the leaf sits, for messages
};

// The DtypeTag of a leaf of Arrow type `type` (UInt64 for types without one).
DtypeTag leaf_dtype_tag(const arrow::DataType& type);

// Appends the leaves of `array` to `leaves`, numbering them from `next_id`
// (advanced by one per leaf), and returns the descriptor subtree named
// `name`. Fails when a leaf would need an id of 65,535 or more (that value
// marks inner nodes), when the tree would have more than kMaxColumnTreeDepth
// levels (the footer could not be read back), for a struct without fields
// that has rows (no leaf would keep them), and on allocation failures of the
// derived columns.
Result<ColumnDescriptor> flatten_nested_column(std::string_view name, const std::shared_ptr<arrow::Array>& array,
                                               uint32_t& next_id, std::vector<Leaf>& leaves);

}  // namespace zeth::writer
