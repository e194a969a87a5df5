// The number of rows that reading a whole buffer yields, as an append
// records it in the file's manifest and log entry.
#pragma once

#include <cstdint>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::table {

// The footer's error when it cannot be parsed. Counted from the footer for a
// buffer without a column tree (every entry's rows) and for one whose first
// top-level column is a leaf (the rows of its entries); a first column that
// is nested is decoded to be counted.
Result<uint64_t> buffer_row_count(Bytes buffer);

}  // namespace zeth::table
