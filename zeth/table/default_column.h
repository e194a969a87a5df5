// A column that a file lacks, filled with its field's literal default or
// with nulls, at the file's row count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <arrow/type_fwd.h>

#include "zeth/dtype.h"
#include "zeth/error.h"
#include "zeth/table/default_value.h"

namespace zeth::table {

// `rows` nulls of the field's scan type without a default; otherwise `rows`
// copies of the literal, without nulls. A literal is accepted as follows:
//   UInt8..UInt64  UInt, or Int not below 0     Int8..Int64  Int
//   Float32        Float (rounded to nearest)   Float64      Float
//   Boolean        Bool                         Utf8         String
// SchemaEvolution "literal default {} overflows {}" for a value outside the
// type, "literal default {} incompatible with dtype {}" for every other pair,
// and a refusal naming `field` for text past what 32-bit offsets hold.
Result<std::shared_ptr<arrow::Array>> default_column(const std::optional<DefaultValue>& value, DtypeTag dtype,
                                                     int64_t rows, std::string_view field);

}  // namespace zeth::table
