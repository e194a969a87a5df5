// The columns of a scan batch: a stored column checked against the type its
// schema records and cast to the field's type, or a column filled with a
// field's literal default or with nulls.
//
// One Arrow type per field on every path: scan_type() gives it, so a column
// read from an old file concatenates with one read from a new file or filled
// by a default. Every permitted promotion is exact, so casts run with Arrow's
// safe options: a value that does not convert is an error, never a null.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <arrow/type_fwd.h>

#include "zeth/dtype.h"
#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth::table {

// The Arrow type of a field of `dtype` in a scan batch: dtype_to_arrow()
// (Decimal128 is Decimal128(38, 10), like every decimal the reader decodes).
// Container fields take the one type their table's files give them
// (nested_types.h), so this is only the type of their nulls in a table
// where no file stores the field.
std::shared_ptr<arrow::DataType> scan_type(DtypeTag dtype);

// The stored column `physical` of `decoded`, as field `target` of type
// `target_dtype`, where the file's schema records it as `source_dtype`.
//   FieldMissing  the file has no column of that name
//   SchemaMismatch  the column decodes as another type than `source_dtype`
//                 (string and binary columns are read in the 32-bit and the
//                 64-bit form alike: compress stores a large column that
//                 fits in the 32-bit form, and a column of more bytes than
//                 32-bit offsets address decodes in the 64-bit form)
//   SchemaEvolution "reader refused promotion {} → {}; ..." for a pair that
//                 is no permitted promotion
//   SchemaMismatch  "stored column '{}' of field '{}' decodes as {}, not as
//                 the {} its schema records: its values take more bytes
//                 than 32-bit offsets address; a schema change that
//                 promotes the field to {} reads it": a column in the
//                 64-bit form for a Utf8 or Binary field
//   Arrow         a value the cast cannot convert exactly
Result<std::shared_ptr<arrow::Array>> stored_column(const arrow::RecordBatch& decoded, std::string_view physical,
                                                    std::string_view target, DtypeTag source_dtype,
                                                    DtypeTag target_dtype);

// FieldMissing "stored column '{physical}' of field '{target}' is not in the
// file".
CoreError missing_stored_column(std::string_view physical, std::string_view target);

// Where a column's type comes from. The footer declares it exactly, except
// that the reader gives a Utf8 or Binary column in the 64-bit form when its
// blocks hold more than 32-bit offsets address together (a merged buffer),
// which only decoding shows. A footer that declares the 64-bit form for a
// Utf8 or Binary field is refused: its column holds more than that field's
// type can.
enum class TypeSource { Footer, Decoded };

// stored_column()'s SchemaMismatch "stored column '{}' of field '{}' decodes
// as {}, not as the {} its schema records" unless a column of type `decoded`
// (as `from` gives it) is what a file whose schema records `source_dtype`
// holds.
Status check_decoded_type(const arrow::DataType& decoded, std::string_view physical, std::string_view target,
                          DtypeTag source_dtype, TypeSource from);

// `rows` nulls of scan_type(dtype).
Result<std::shared_ptr<arrow::Array>> null_column(DtypeTag dtype, int64_t rows);

// `rows` copies of one value, without nulls.
Result<std::shared_ptr<arrow::Array>> constant_column(bool value, int64_t rows);
Result<std::shared_ptr<arrow::Array>> constant_column(const std::shared_ptr<arrow::DataType>& type,
                                                      uint64_t bits, int64_t rows);
// A column of `type`, Utf8 or LargeUtf8, with `text` in every row. The
// values of all rows must fit the type's offsets: SchemaEvolution naming
// `field` otherwise.
Result<std::shared_ptr<arrow::Array>> constant_column(std::string_view field,
                                                      const std::shared_ptr<arrow::DataType>& type,
                                                      std::string_view text, int64_t rows);
// `rows` copies of `integer` as a decimal of `type` (a Decimal128 type): the
// value scaled by the type's scale, which must stay within its precision.
Result<std::shared_ptr<arrow::Array>> decimal_column(const std::shared_ptr<arrow::DataType>& type, i128 integer,
                                                     int64_t rows);

}  // namespace zeth::table
