// Whether a data file holds the stored columns a file plan reads, told from
// its footer alone: the check the scan makes before decoding a file, and the
// one an append makes before a buffer becomes a data file.
#pragma once

#include <string_view>

#include "zeth/atlas/atlas.h"
#include "zeth/error.h"
#include "zeth/table/file_plan.h"

namespace zeth::table {

// The name the scan gives the one column of a buffer without a column tree
// when its plan reads several stored columns.
inline constexpr std::string_view kScanColumnName = "value";

// Every Decode entry's stored column among the footer's top-level columns
// (the first of its name), of a type stored_column() accepts for the
// entry's source_dtype: the type the reader gives that column, which the
// column tree fixes. A buffer without a column tree is read as one column
// of its first block's type, named after the plan's stored column, or
// `column_name` when the plan reads several. A footer without blocks passes
// whatever it lists: the file reads as no rows.
//
// Errors are stored_column()'s: FieldMissing "stored column '{}' of field
// '{}' is not in the file", InvalidFile "stored column '{}' of field '{}'
// decodes as {}, not as the {} its schema records".
Status check_stored_columns(const Atlas& atlas, const FilePlan& plan, std::string_view column_name);

// What a scan asks of a file stamped with `schema`: the plan it resolves for
// such a file (target and source both `schema`), checked as above.
Status check_scannable(const Atlas& atlas, const TableSchema& schema);

}  // namespace zeth::table
