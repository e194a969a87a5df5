// Whether a data file holds the stored columns a file plan reads, told from
// its footer alone: the check the scan makes before decoding a file, and the
// one an append makes before a buffer becomes a data file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/error.h"
#include "zeth/table/file_plan.h"
#include "zeth/table/footer_view.h"
#include "zeth/table/nested_types.h"

namespace zeth::table {

// The name the scan gives the one column of a buffer without a column tree
// when its plan reads several stored columns.
inline constexpr std::string_view kScanColumnName = "value";

// Where a column is met: in a buffer being appended, which is refused as it
// is, or in a file the table holds already, whose error also says what lets
// the table scan again.
enum class HeldBy { Buffer, Table };

// SchemaMismatch "stored column '{physical}' of field '{target}' decodes as
// {stored}, not as the {table_type} the table stores it as" (for a file the
// table holds, followed by "; a schema without the field lets every file
// scan"): a container column of another type than its field's one type in
// the table (nested_types.h).
CoreError other_container_type(std::string_view physical, std::string_view target, std::string_view stored,
                               const arrow::DataType& table_type, HeldBy held_by);

// Every Decode entry's stored column among the footer's top-level columns
// (the first of its name), of a type stored_column() accepts for the
// entry's source_dtype: the type the reader gives that column, which the
// column tree fixes; an entry with a nested_type must find exactly that
// type (container_column_type()) when the file holds rows (`rows`, as
// buffer_row_count() counts them: a file of no rows reads as no rows of the
// table's type, whatever children its footer describes). A buffer without a
// column tree is read as one column of its first block's type, named after
// the plan's stored column, or `column_name` when the plan reads several. A
// footer without blocks passes whatever it lists: the file reads as no rows.
//
// Errors are stored_column()'s: FieldMissing "stored column '{}' of field
// '{}' is not in the file", SchemaMismatch "stored column '{}' of field
// '{}' decodes as {}, not as the {} its schema records"; and for a nested
// type other_container_type().
Status check_stored_columns(const FooterView& footer, const FilePlan& plan, std::string_view column_name,
                            uint64_t rows, HeldBy held_by);

// A footer with two top-level columns of a name the plan reads: a scan
// would read the first alone. SchemaMismatch "stored column '{}' of field
// '{}' is ambiguous: the buffer holds {} top-level columns of that name".
Status check_unambiguous(const FooterView& footer, const FilePlan& plan);

// What a scan asks of a buffer of `rows` rows to be appended under
// `schema`: the plan it resolves for a file stamped with `schema` (target
// and source both `schema`, container fields pinned to `nested_type_of`),
// checked as above and by check_unambiguous().
Status check_scannable(const FooterView& footer, uint64_t rows, const TableSchema& schema,
                       const NestedTypeOf& nested_type_of);

// The field ids of `schema` whose stored columns the footer holds, in field
// order (a footer without blocks and without a column tree holds none).
Result<std::vector<uint32_t>> stored_field_ids(const FooterView& footer, const TableSchema& schema);

}  // namespace zeth::table
