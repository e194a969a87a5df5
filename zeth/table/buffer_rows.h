// The number of rows that reading a whole buffer yields, as an append
// records it in the file's manifest and log entry and as a scan takes it for
// the columns it fills.
#pragma once

#include <cstdint>

#include "zeth/atlas/atlas.h"
#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::table {

// Counted from the blocks themselves, by their own headers (the footer
// entries' row counts are not what the reader goes by): the rows of the
// first top-level column as the reader rebuilds it (a leaf: its blocks; a
// struct: its first child; a list or map: its lengths, or for a list of one
// shared length its elements divided by it), or of every block for a buffer
// without a column tree. A footer without blocks holds no rows.
//
// A counted block whose footer entry gives another row count is InvalidFile
// "block {} holds {} rows, its footer entry says {}"; the errors of the
// footer, of a block offset past the buffer and of block headers that cannot
// be read are the reader's.
Result<uint64_t> buffer_row_count(Bytes buffer);
// The same with the footer already read.
Result<uint64_t> buffer_row_count(Bytes buffer, const Atlas& atlas);

}  // namespace zeth::table
