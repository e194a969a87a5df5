// Rebuilding top-level columns from decoded leaves and the column tree, and
// the Arrow field of a column from its descriptor alone.
//
// The writer flattens nested columns into leaves; the derived children it
// adds are recognised here by position and name:
//   list  child 0 "__lengths"    Int32, one length per list (any other name reads the same)
//         child 0 "__const_len"  Int32, its first value is the length of every list
//         child 1, 2 "__bases", "__deltas"  (three children) UInt64 base per list and
//                                delta per element; the elements are delta + base as Int64
//         child 1                (otherwise) the element column
//   map   child 0                Int32, one length per map
//         child 1, 2             the key and value columns
// Every array built here has no null buffer and every field is non-nullable,
// except the Int64 "item" element field of the base-and-delta form.
#pragma once

#include <memory>

#include <arrow/type_fwd.h>

#include "zeth/atlas/atlas.h"
#include "zeth/reader/leaf_data.h"
#include "zeth/error.h"

namespace zeth::reader {

struct RebuiltColumn {
  std::shared_ptr<arrow::Array> array;
  std::shared_ptr<arrow::Field> field;
};

// The column's array and field. A leaf without decoded data (a column_id
// with no blocks, as a column of zero rows is written) is an empty array of
// the leaf's type. Sub-columns that disagree (lengths that overrun the
// elements, too few bases or deltas) are errors, never a wrong array.
Result<RebuiltColumn> rebuild_column(const ColumnDescriptor& descriptor, const LeafDataMap& leaves);

// The field rebuild_column gives for the descriptor, from the tree alone.
std::shared_ptr<arrow::Field> column_field(const ColumnDescriptor& descriptor);

// The field of the column once it holds rows: column_field, except that a
// list whose elements are one Int64 leaf (the element form, in which the
// writer describes such a list of no rows) takes the Int64 "item" field of
// the base-and-delta form, the one the writer uses whenever it has rows.
std::shared_ptr<arrow::Field> column_field_with_rows(const ColumnDescriptor& descriptor);

}  // namespace zeth::reader
