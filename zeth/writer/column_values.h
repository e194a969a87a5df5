// Value words of a primitive column: one unsigned 64-bit word per non-null
// value, in row order.
//
//   Boolean                        0 or 1
//   Int8, Int16, Int32, Date32     two's-complement pattern of its own width, widened with zeros
//   Int64, Date64, Timestamp(*)    the 64-bit pattern
//   UInt8 .. UInt64                the value
//   Float32                        IEEE single bit pattern in the low 32 bits
//   Float64                        IEEE double bit pattern
//
// A timestamp's time zone is not kept. Every other type is refused with
// UnsupportedType "unsupported Arrow data type for VornWriter: {}"
// (refused_types.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/dtype.h"
#include "zeth/error.h"
#include "zeth/writer/refused_types.h"

namespace zeth::writer {

class ColumnValues {
 public:
  ColumnValues(std::vector<uint64_t> owned, DtypeTag tag, uint16_t column_id)
      : owned_(std::move(owned)), dtype_tag_(tag), column_id_(column_id) {}
  // Borrows `view`, which must outlive this object (the Arrow buffer of a
  // 64-bit column without nulls: no widened copy is made).
  ColumnValues(std::span<const uint64_t> view, DtypeTag tag, uint16_t column_id)
      : view_(view), borrowed_(true), dtype_tag_(tag), column_id_(column_id) {}

  std::span<const uint64_t> words() const { return borrowed_ ? view_ : std::span<const uint64_t>(owned_); }
  DtypeTag dtype_tag() const { return dtype_tag_; }
  uint16_t column_id() const { return column_id_; }
  bool borrowed() const { return borrowed_; }

 private:
  std::vector<uint64_t> owned_;
  std::span<const uint64_t> view_;
  bool borrowed_ = false;
  DtypeTag dtype_tag_;
  uint16_t column_id_;
};

// The value words of `array` (null slots skipped; array offsets and boolean
// bit offsets honoured). The result may borrow the array's value buffer.
Result<ColumnValues> column_values(const arrow::Array& array, uint16_t column_id);

// The DtypeTag column_values gives for `type`, or nullopt when it refuses it.
std::optional<DtypeTag> primitive_dtype_tag(const arrow::DataType& type);

// The format stores no validity: a primitive column's nulls would simply be
// skipped, leaving it shorter than the columns beside it. Refuses an array
// with nulls as InvalidInput (the caller's own values), naming `column`.
Status refuse_nulls(const arrow::Array& array, std::string_view column);

}  // namespace zeth::writer
