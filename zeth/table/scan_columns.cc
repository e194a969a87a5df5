#include "zeth/table/scan_columns.h"

#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/cast.h>
#include <fmt/format.h>

#include "zeth/arrow_error.h"
#include "zeth/guard.h"
#include "zeth/reader/string_width.h"

namespace zeth::table {

namespace {

using ArrayResult = Result<std::shared_ptr<arrow::Array>>;

// The first column named `name`, byte for byte (a file may repeat a name;
// the plan reads the first in the reader's order, which is the batch's).
std::shared_ptr<arrow::Array> column_named(const arrow::RecordBatch& batch, std::string_view name) {
  const auto& fields = batch.schema()->fields();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i]->name() == name) return batch.column(static_cast<int>(i));
  }
  return nullptr;
}

// Whether a column of type `decoded` is what a file whose schema records
// `source` holds. compress() stores LargeUtf8 and LargeBinary columns in their
// 32-bit form when they fit it, so a field of those types reads either form;
// a file whose schema records Utf8 or Binary holds the 64-bit form only as
// decoded, which the reader gives when the column's blocks hold more than
// 32-bit offsets address (a merged buffer). A container's decoded type
// carries its children, which the tag does not: its kind is compared.
bool decodes_as(const arrow::DataType& decoded, DtypeTag source, TypeSource from) {
  const bool wide_too = from == TypeSource::Decoded;
  switch (source) {
    case DtypeTag::Utf8:
      return decoded.id() == arrow::Type::STRING || (wide_too && decoded.id() == arrow::Type::LARGE_STRING);
    case DtypeTag::Binary:
      return decoded.id() == arrow::Type::BINARY || (wide_too && decoded.id() == arrow::Type::LARGE_BINARY);
    case DtypeTag::LargeUtf8:
      return decoded.id() == arrow::Type::STRING || decoded.id() == arrow::Type::LARGE_STRING;
    case DtypeTag::LargeBinary:
      return decoded.id() == arrow::Type::BINARY || decoded.id() == arrow::Type::LARGE_BINARY;
    case DtypeTag::StructContainer:
    case DtypeTag::ListContainer:
    case DtypeTag::MapContainer: return decoded.id() == scan_type(source)->id();
    default: return decoded.Equals(*scan_type(source));
  }
}

// `rows` copies of `text` in a string array of `ArrayType` (32- or 64-bit
// offsets), refused naming `field` when the bytes of all rows pass what its
// offsets hold.
template <class ArrayType>
ArrayResult text_column(std::string_view field, std::string_view text, int64_t rows) {
  using Offset = typename ArrayType::offset_type;
  constexpr uint64_t kMaxBytes = std::numeric_limits<Offset>::max();
  const uint64_t n = static_cast<uint64_t>(rows);
  ZETH_RETURN_IF(!text.empty() && n > kMaxBytes / text.size(),
                 CoreError::schema_evolution(fmt::format(
                     "default of field '{}' repeats {} bytes over {} rows, more than the {} bytes a {} column holds",
                     field, text.size(), rows, kMaxBytes, ArrayType::TypeClass::type_name())));
  const auto len = static_cast<Offset>(text.size());
  ZETH_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> offsets,
                              arrow::AllocateBuffer((rows + 1) * static_cast<int64_t>(sizeof(Offset))));
  ZETH_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> data,
                              arrow::AllocateBuffer(static_cast<int64_t>(n * text.size())));
  auto* off = reinterpret_cast<Offset*>(offsets->mutable_data());
  uint8_t* bytes = data->mutable_data();
  for (int64_t i = 0; i <= rows; ++i) off[i] = static_cast<Offset>(i * len);
  for (int64_t i = 0; i < rows; ++i) {
    if (len > 0) std::memcpy(bytes + static_cast<size_t>(i) * text.size(), text.data(), text.size());
  }
  return std::make_shared<ArrayType>(rows, std::move(offsets), std::move(data));
}

// A Utf8 or Binary column in the 64-bit form holds more bytes than 32-bit
// offsets address (the reader gives no other such column), which no field
// of the 32-bit form can take: the field must be promoted to the 64-bit
// form, a permitted promotion.
Status check_offset_width(const arrow::DataType& decoded, std::string_view physical, std::string_view target,
                          DtypeTag source_dtype, DtypeTag target_dtype) {
  if (!reader::is_wide_string_type(decoded) || (target_dtype != DtypeTag::Utf8 && target_dtype != DtypeTag::Binary)) return {};
  const DtypeTag promoted = target_dtype == DtypeTag::Utf8 ? DtypeTag::LargeUtf8 : DtypeTag::LargeBinary;
  return fail(CoreError::schema_mismatch(fmt::format(
      "stored column '{}' of field '{}' decodes as {}, not as the {} its schema records: its values take more "
      "bytes than 32-bit offsets address; a schema change that promotes the field to {} reads it",
      physical, target, decoded.ToString(), format_dtype(source_dtype), dtype_json_name(promoted))));
}

}  // namespace

std::shared_ptr<arrow::DataType> scan_type(DtypeTag dtype) { return dtype_to_arrow(dtype); }

CoreError missing_stored_column(std::string_view physical, std::string_view target) {
  return CoreError::field_missing(fmt::format("stored column '{}' of field '{}' is not in the file", physical, target));
}

Status check_decoded_type(const arrow::DataType& decoded, std::string_view physical, std::string_view target,
                          DtypeTag source_dtype, TypeSource from) {
  ZETH_RETURN_IF(!decodes_as(decoded, source_dtype, from),
                 CoreError::schema_mismatch(fmt::format("stored column '{}' of field '{}' decodes as {}, not as "
                                                        "the {} its schema records",
                                                        physical, target, decoded.ToString(),
                                                        format_dtype(source_dtype))));
  return {};
}

ArrayResult stored_column(const arrow::RecordBatch& decoded, std::string_view physical, std::string_view target,
                          DtypeTag source_dtype, DtypeTag target_dtype) {
  return guard([&]() -> ArrayResult {
    std::shared_ptr<arrow::Array> column = column_named(decoded, physical);
    ZETH_RETURN_IF(column == nullptr, missing_stored_column(physical, target));
    ZETH_TRY(check_decoded_type(*column->type(), physical, target, source_dtype, TypeSource::Decoded));
    ZETH_RETURN_IF(source_dtype != target_dtype && !is_permitted_promotion(source_dtype, target_dtype),
                   CoreError::schema_evolution(
                       fmt::format("reader refused promotion {} → {}; plan was built with an unsupported pair",
                                   format_dtype(source_dtype), format_dtype(target_dtype))));
    ZETH_TRY(check_offset_width(*column->type(), physical, target, source_dtype, target_dtype));
    if (is_container(target_dtype)) return column;  // as decoded, children included
    const std::shared_ptr<arrow::DataType> type = scan_type(target_dtype);
    if (column->type()->Equals(*type)) return column;
    auto cast = arrow::compute::Cast(*column, type, arrow::compute::CastOptions::Safe());
    if (!cast.ok()) {
      return fail(CoreError::arrow(ArrowError{cast.status().CodeAsString(),
                                              fmt::format("column '{}' cast from {} to {}: {}", physical,
                                                          column->type()->ToString(), type->ToString(),
                                                          cast.status().message())}));
    }
    return *std::move(cast);
  });
}

ArrayResult null_column(DtypeTag dtype, int64_t rows) {
  return guard([&]() -> ArrayResult {
    ZETH_ARROW_ASSIGN_OR_RETURN(auto column, arrow::MakeArrayOfNull(scan_type(dtype), rows));
    return column;
  });
}

ArrayResult constant_column(bool value, int64_t rows) {
  return guard([&]() -> ArrayResult {
    ZETH_ARROW_ASSIGN_OR_RETURN(auto bits, arrow::AllocateBitmap(rows));
    if (bits->size() > 0) std::memset(bits->mutable_data(), value ? 0xff : 0, static_cast<size_t>(bits->size()));
    return std::make_shared<arrow::BooleanArray>(rows, std::move(bits));
  });
}

ArrayResult constant_column(const std::shared_ptr<arrow::DataType>& type, uint64_t bits, int64_t rows) {
  return guard([&]() -> ArrayResult {
    const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(type.get());
    const int width = fixed == nullptr ? 0 : fixed->bit_width() / 8;
    ZETH_RETURN_IF(width < 1 || width > 8 || fixed->bit_width() % 8 != 0,
                   CoreError::internal("constant column of " + type->ToString()));
    const auto w = static_cast<size_t>(width);
    ZETH_RETURN_IF(static_cast<uint64_t>(rows) > std::numeric_limits<int64_t>::max() / w,
                   CoreError::internal(fmt::format("constant column of {} rows", rows)));
    ZETH_ARROW_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, arrow::AllocateBuffer(rows * width));
    uint8_t* out = values->mutable_data();
    for (int64_t i = 0; i < rows; ++i) std::memcpy(out + static_cast<size_t>(i) * w, &bits, w);  // little-endian
    return arrow::MakeArray(arrow::ArrayData::Make(type, rows, {nullptr, std::move(values)}, 0));
  });
}

ArrayResult constant_column(std::string_view field, const std::shared_ptr<arrow::DataType>& type,
                            std::string_view text, int64_t rows) {
  return guard([&]() -> ArrayResult {
    if (type->id() == arrow::Type::LARGE_STRING) return text_column<arrow::LargeStringArray>(field, text, rows);
    ZETH_RETURN_IF(type->id() != arrow::Type::STRING, CoreError::internal("constant text column of " + type->ToString()));
    return text_column<arrow::StringArray>(field, text, rows);
  });
}

ArrayResult decimal_column(const std::shared_ptr<arrow::DataType>& type, i128 integer, int64_t rows) {
  return guard([&]() -> ArrayResult {
    const auto* decimal = dynamic_cast<const arrow::Decimal128Type*>(type.get());
    ZETH_RETURN_IF(decimal == nullptr, CoreError::internal("constant decimal column of " + type->ToString()));
    const auto bits = static_cast<u128>(integer);
    const arrow::Decimal128 value(static_cast<int64_t>(bits >> 64), static_cast<uint64_t>(bits));
    ZETH_ARROW_ASSIGN_OR_RETURN(const arrow::Decimal128 scaled, value.Rescale(0, decimal->scale()));
    ZETH_RETURN_IF(!scaled.FitsInPrecision(decimal->precision()),
                   CoreError::internal(fmt::format("{} does not fit {}", value.ToIntegerString(), type->ToString())));
    ZETH_ARROW_ASSIGN_OR_RETURN(auto column,
                                arrow::MakeArrayFromScalar(arrow::Decimal128Scalar(scaled, type), rows));
    return column;
  });
}

}  // namespace zeth::table
