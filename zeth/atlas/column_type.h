// What a column is, read from its descriptor: the names and types the reader
// gives it, whatever form its values are stored in.
//
// The form of a column's leaves follows its data: the writer stores a list
// of Int64 elements as bases and deltas once the list has rows, and as one
// Int64 element leaf when it has none; a string or binary column takes its
// 64-bit form only when the 32-bit one cannot hold it. Two buffers of one
// table can so describe one column in different trees, and a comparison of
// columns must look through those forms to the type.
#pragma once

#include <string>

#include "zeth/atlas/atlas.h"

namespace zeth {

// Whether a list descriptor reads as a list of Int64 items: the
// base-and-delta form (three children), an element form whose element is
// one Int64 leaf, or a list without an element child.
bool reads_int64_items(const ColumnDescriptor& list);

// Whether two columns read as one type: equal tags (a string or binary tag
// in either width), a struct's fields and a map's keys and values by name
// and type in order, a list's elements by type (and by name unless both
// read as Int64 items). The columns' own names and ids are not compared.
bool same_column_type(const ColumnDescriptor& a, const ColumnDescriptor& b);

// The type as pyarrow writes it: "int64", "list<item: int64>",
// "struct<x: string, l: list<item: int64>>", "map<string, double>".
std::string column_type_text(const ColumnDescriptor& d);

}  // namespace zeth
