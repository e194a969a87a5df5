// Merging buffers: the blocks of several buffers copied one after the other
// under one new footer. Nothing is decoded; the work is footer arithmetic.
//
// Each chunk of a large table is compressed on its own and the chunks are
// joined here, into one buffer of about their size: each input's blocks are
// copied once, and entries that share a block in their input (the members
// of a cross-column group) share its one copy in the result, as in a buffer
// the writer made. Which column list the result carries, which inputs may
// join and where each entry goes is merge_columns' (column_merge.h): slices
// of one table always join, whatever form their data gave their columns.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zeth/atlas/atlas.h"
#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth {

// One input: its bytes are copied unchanged (even when they are not a valid
// buffer). Two or more: every footer is parsed and its entries checked, the
// column lists are joined, then each input's blocks follow in footer order
// of their first entry: a block runs from its offset to the next higher
// offset of the same input, or to the footer start, and is copied once
// however many entries share it. Every entry merge_columns keeps follows, in
// input and footer order, with its offset moved to its block's copy and its
// column_id the one merge_columns gives; every other field is unchanged.
// No partial result: the first input whose footer or entries fail, else the
// first that cannot join, decides the error. An entry of a nested column
// whose id changes may not point at a cross-column group block, which
// records the ids of its members (InvalidFile).
// REQUIRES: at least one input.
Result<std::vector<uint8_t>> merge_buffers(std::span<const Bytes> inputs);

}  // namespace zeth
