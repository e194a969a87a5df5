#include "zeth/table/default_column.h"

#include <bit>
#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>

#include "zeth/table/scan_columns.h"

namespace zeth::table {

namespace {

using ArrayResult = Result<std::shared_ptr<arrow::Array>>;

CoreError incompatible(const DefaultValue& value, DtypeTag dtype) {
  return CoreError::schema_evolution(
      fmt::format("literal default {} incompatible with dtype {}", format_default(value), format_dtype(dtype)));
}

template <class T>
CoreError overflows(T shown, DtypeTag dtype) {
  return CoreError::schema_evolution(fmt::format("literal default {} overflows {}", shown, format_dtype(dtype)));
}

// An unsigned field takes UInt, or an Int that is not negative.
ArrayResult unsigned_fill(const DefaultValue& value, DtypeTag dtype, uint64_t max, int64_t rows) {
  uint64_t v = 0;
  if (const auto* u = std::get_if<uint64_t>(&value.value)) {
    v = *u;
  } else if (const auto* i = std::get_if<int64_t>(&value.value); i != nullptr && *i >= 0) {
    v = static_cast<uint64_t>(*i);
  } else {
    return fail(incompatible(value, dtype));
  }
  ZETH_RETURN_IF(v > max, overflows(v, dtype));
  return constant_column(scan_type(dtype), v, rows);
}

ArrayResult signed_fill(const DefaultValue& value, DtypeTag dtype, int64_t min, int64_t max, int64_t rows) {
  const auto* i = std::get_if<int64_t>(&value.value);
  ZETH_RETURN_IF(i == nullptr, incompatible(value, dtype));
  ZETH_RETURN_IF(*i < min || *i > max, overflows(*i, dtype));
  return constant_column(scan_type(dtype), static_cast<uint64_t>(*i), rows);
}

template <class T>
ArrayResult signed_fill(const DefaultValue& value, DtypeTag dtype, int64_t rows) {
  return signed_fill(value, dtype, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), rows);
}

}  // namespace

ArrayResult default_column(const std::optional<DefaultValue>& value, DtypeTag dtype, int64_t rows,
                           std::string_view field) {
  if (!value) return null_column(dtype, rows);
  const DefaultValue& d = *value;
  switch (dtype) {
    case DtypeTag::UInt8: return unsigned_fill(d, dtype, std::numeric_limits<uint8_t>::max(), rows);
    case DtypeTag::UInt16: return unsigned_fill(d, dtype, std::numeric_limits<uint16_t>::max(), rows);
    case DtypeTag::UInt32: return unsigned_fill(d, dtype, std::numeric_limits<uint32_t>::max(), rows);
    case DtypeTag::UInt64: return unsigned_fill(d, dtype, std::numeric_limits<uint64_t>::max(), rows);
    case DtypeTag::Int8: return signed_fill<int8_t>(d, dtype, rows);
    case DtypeTag::Int16: return signed_fill<int16_t>(d, dtype, rows);
    case DtypeTag::Int32: return signed_fill<int32_t>(d, dtype, rows);
    case DtypeTag::Int64: return signed_fill<int64_t>(d, dtype, rows);
    case DtypeTag::Float32:
    case DtypeTag::Float64: {
      const auto* f = std::get_if<double>(&d.value);
      ZETH_RETURN_IF(f == nullptr, incompatible(d, dtype));
      const uint64_t bits = dtype == DtypeTag::Float32 ? std::bit_cast<uint32_t>(static_cast<float>(*f))
                                                       : std::bit_cast<uint64_t>(*f);
      return constant_column(scan_type(dtype), bits, rows);
    }
    case DtypeTag::Boolean: {
      const auto* b = std::get_if<bool>(&d.value);
      ZETH_RETURN_IF(b == nullptr, incompatible(d, dtype));
      return constant_column(*b, rows);
    }
    case DtypeTag::Utf8: {
      const auto* s = std::get_if<std::string>(&d.value);
      ZETH_RETURN_IF(s == nullptr, incompatible(d, dtype));
      return constant_column(field, *s, rows);
    }
    default: return fail(incompatible(d, dtype));
  }
}

}  // namespace zeth::table
