// Joining the column lists of buffers that are merged: which column list the
// result carries, and which column_id each footer entry takes in it.
//
// Chunks of one table describe the same columns in trees that may differ in
// form (see column_type.h): a list of Int64 elements of no rows holds one
// element leaf where a list with rows holds bases and deltas, and a leaf
// counter that passes such a list numbers every later leaf otherwise. Inputs
// therefore match by what their columns are, and their entries are moved
// onto the leaves of the result:
//
//   - The reference is the first input whose entries declare rows, else the
//     first with entries. Inputs without entries add nothing and are not
//     compared; when no input has entries the result carries the first
//     column list there is (a table of no columns counts as one).
//   - Every other input with entries holds the reference's top-level columns
//     and no others: matched by name (a name given twice, in order), each of
//     the same type, a plain column at the same place (its column_id, which
//     the blocks of a cross-column group record). Buffers with and without a
//     column tree do not mix. Each of these is InvalidInput, naming the
//     first column of the reference, in its order, that differs.
//   - The result is the reference's list (its order, names and field ids),
//     where an input holds a string or binary column in its 64-bit form in
//     that form, and where an input holds a list of Int64 elements as bases
//     and deltas in that form, under new column ids above the reference's.
//   - An input that holds such a list as one element leaf while the result
//     holds bases and deltas may do so only when the list declares no rows
//     there (it adds no elements); its element entries are left out. Trees
//     whose forms cannot be joined otherwise (lengths stored otherwise,
//     other derived leaves) are InvalidInput; a column_id that names two
//     columns of one input, where the other input tells them apart, is
//     InvalidFile.
//   - Entries whose column_id names no leaf of their input's tree belong to
//     no column and are left out. Buffers without a tree keep every entry
//     as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zeth/atlas/atlas.h"
#include "zeth/error.h"

namespace zeth {

struct ColumnMerge {
  std::vector<ColumnDescriptor> columns;
  // The list taken is that of a table of no columns (Atlas::no_columns).
  bool no_columns = false;
  // Per input, per footer entry: the entry's column_id in the result, or
  // nullopt when it is left out.
  std::vector<std::vector<std::optional<uint16_t>>> entry_ids;
};

Result<ColumnMerge> merge_columns(std::span<const Atlas> inputs);

}  // namespace zeth
