// Reading a buffer (blocks + Atlas footer) back into one Arrow record batch.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"
#include "zeth/reader/predicate.h"

namespace zeth {

inline constexpr std::string_view kDefaultColumnName = "value";

// One UInt64 column named `column_name`, not nullable, zero rows.
Result<std::shared_ptr<arrow::RecordBatch>> empty_batch(std::string_view column_name);

// The whole buffer; `column_name` names the column of a buffer without a
// column tree and of the empty batch.
Result<std::shared_ptr<arrow::RecordBatch>> decompress_buffer(Bytes buffer, const Predicate& predicate,
                                                              std::string_view column_name);

// Only the named top-level columns, in footer order (the predicate is used
// only for a buffer without a column tree).
Result<std::shared_ptr<arrow::RecordBatch>> decompress_buffer_columns(Bytes buffer, const Predicate& predicate,
                                                                      std::string_view column_name,
                                                                      std::span<const std::string> names);

// The schema of the buffer's column tree, from the footer alone.
Result<std::shared_ptr<arrow::Schema>> read_buffer_schema(Bytes buffer);

}  // namespace zeth
