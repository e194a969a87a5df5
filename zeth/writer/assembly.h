// Output assembly: the block payloads back to back, then the Atlas footer.
//
//   payloads   block lists in order, each list's blocks in order
//   footer     one entry per block (offset, range, strategy, rows, column id,
//              CRC-32, dtype) in the same order, the column list, the trailer
//
// A block with an empty payload is a group member's shadow entry: it takes
// the offset of the first block of its list (the group block) and adds no
// bytes. The output is allocated once, at its final size.
#pragma once

#include <cstdint>
#include <vector>

#include "zeth/atlas/atlas.h"
#include "zeth/writer/encoded_block.h"
#include "zeth/error.h"

namespace zeth::writer {

using BlockList = std::vector<EncodedBlock>;

Result<std::vector<uint8_t>> assemble_output(const std::vector<BlockList>& block_lists,
                                             std::vector<ColumnDescriptor> descriptors);

}  // namespace zeth::writer
