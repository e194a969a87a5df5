// Merging buffers: the blocks of several buffers copied one after the other
// under one new footer. Nothing is decoded; the work is footer arithmetic.
//
// Each chunk of a large table is compressed on its own and the chunks are
// joined here. The inputs whose blocks are copied must describe the same
// columns (the same set of top-level column trees, or no tree at all):
// column ids are not renumbered, so the blocks of column c of every input
// become blocks of column c of the result, and a footer that described other
// columns would decode wrong values. An input without entries adds no rows
// and merges with any other, whatever columns it describes. An input whose
// entries all declare no rows (as a table of no rows gives) merges with
// inputs that hold rows when its columns read as theirs, by names and
// types: a table of no rows describes a list of Int64 elements otherwise
// than one with rows, and numbers the leaves after it accordingly.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zeth/atlas/atlas.h"
#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth {

// One input: its bytes are copied unchanged (even when they are not a valid
// buffer). Two or more: every footer is parsed and checked first, then each
// entry's block [offset, next higher offset of the same input, or the footer
// start) is copied, and the entry follows with its offset moved; entries
// that share an offset (the members of a cross-column group) each get their
// own copy of the block. The column list is that of the first input whose
// entries declare rows, else of the first input with entries, else of the
// first input with a list; an input with entries that describes other
// columns is refused, unless it declares no rows and its columns read as
// those of a reference with rows: then its blocks are left out. A string or
// binary column that one input holds in its 64-bit form (LargeUtf8,
// LargeBinary) and another in its 32-bit form takes the 64-bit one. No
// partial result: the first input whose footer or entries fail, else the
// first input that describes other columns, decides the error.
// REQUIRES: at least one input.
Result<std::vector<uint8_t>> merge_buffers(std::span<const Bytes> inputs);

// Whether two column lists describe the same columns: equal as sets of
// top-level trees, each compared by name, type tag, column id and children
// (in order). The order of the top-level descriptors does not matter: chunks
// of one table may group their string columns differently, which moves those
// descriptors to the end of the list. Field ids are not compared, nor the
// offset width of a string or binary column (Utf8 matches LargeUtf8, Binary
// matches LargeBinary): compress stores a chunk in the 64-bit form only when
// the 32-bit one cannot hold it.
bool same_columns(const std::vector<ColumnDescriptor>& a, const std::vector<ColumnDescriptor>& b);

}  // namespace zeth
