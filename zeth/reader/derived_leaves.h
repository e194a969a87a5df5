// Leaves whose words are derived from a column's values instead of being
// the values.
//
// A list of Int64 elements is written as three children: its lengths, then
// "__bases" (the first element of each row) and "__deltas" (each element
// minus its row's base, wrapping), both as UInt64 words. The rebuild tells
// that form by its shape, a list with exactly three children, and so does
// everything else that must know which leaves hold no values: the ranges
// of such leaves say nothing about the elements.
//
// The first child of every list and map holds its element counts
// ("__lengths", or "__const_len" in older buffers): counts of elements, not
// values of the column, so their ranges say nothing about any value either.
// Every other leaf (map keys and values, the element column of other lists,
// struct fields, Decimal128 at its stored scale) holds the values the reader
// gives back.
#pragma once

#include "zeth/atlas/atlas.h"
#include "zeth/reader/leaf_decode.h"

namespace zeth::reader {

// Whether a list descriptor has the base-and-delta form.
bool is_base_delta_list(const ColumnDescriptor& list);

// Adds the column_id of every bases and deltas leaf at or below the
// descriptor.
void collect_derived_leaf_ids(const ColumnDescriptor& descriptor, LeafIdSet& ids);

// Adds the column_id of every leaf at or below the descriptor that holds the
// element counts of a list or map (the first child of each).
void collect_count_leaf_ids(const ColumnDescriptor& descriptor, LeafIdSet& ids);

}  // namespace zeth::reader
