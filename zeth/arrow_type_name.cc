/*
 * Builds a text name for an Arrow DataType, choosing by type id, with nested types recursing
 * through field_name and field_list, which call arrow_type_name again for each child type. String
 * values are wrapped in double quotes with quotes and backslashes escaped. Fields are printed as a
 * brace-delimited record of name, type, nullability and metadata pairs. Extension types and any id
 * not listed fall back to Arrow's own ToString text.
 */
#include "zeth/arrow_type_name.h"

#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <fmt/format.h>

namespace zeth {
namespace {

// Maps each of the four time units to its spelled-out name; the trailing return covers a value
// outside those four, which then also yields "Second".
std::string time_unit_name(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return "Second";
    case arrow::TimeUnit::MILLI: return "Millisecond";
    case arrow::TimeUnit::MICRO: return "Microsecond";
    case arrow::TimeUnit::NANO: return "Nanosecond";
  }
  return "Second";
}

// Puts a backslash before each '"' and '\' and wraps the result in double quotes; e.g. a"b becomes
// "a\"b".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Metadata entries are printed in stored order as quoted key: value pairs, and a field with no
// metadata gets {}. dict_id and dict_is_ordered are written as the fixed values 0 and false for
// every field.
std::string field_name(const arrow::Field& f) {
  std::string metadata = "{";
  if (const auto& md = f.metadata()) {
    for (int64_t i = 0; i < md->size(); ++i) {
      if (i > 0) metadata += ", ";
      metadata += quoted(md->key(i)) + ": " + quoted(md->value(i));
    }
  }
  metadata += "}";
  return fmt::format(
      "Field {{ name: {}, data_type: {}, nullable: {}, dict_id: 0, dict_is_ordered: false, metadata: {} }}",
      quoted(f.name()), arrow_type_name(*f.type()), f.nullable() ? "true" : "false", metadata);
}

// Joins every child field of t with ", " inside brackets; a type with no fields yields [].
std::string field_list(const arrow::DataType& t) {
  std::string out = "[";
  for (int i = 0; i < t.num_fields(); ++i) {
    if (i > 0) out += ", ";
    out += field_name(*t.field(i));
  }
  return out + "]";
}

}  // namespace

// Leaf types map to fixed names, while parameterised types append their unit, width, precision or
// child fields, so the output can grow with nesting depth.
std::string arrow_type_name(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::NA: return "Null";
    case Type::BOOL: return "Boolean";
    case Type::INT8: return "Int8";
    case Type::INT16: return "Int16";
    case Type::INT32: return "Int32";
    case Type::INT64: return "Int64";
    case Type::UINT8: return "UInt8";
    case Type::UINT16: return "UInt16";
    case Type::UINT32: return "UInt32";
    case Type::UINT64: return "UInt64";
    case Type::HALF_FLOAT: return "Float16";
    case Type::FLOAT: return "Float32";
    case Type::DOUBLE: return "Float64";
    case Type::STRING: return "Utf8";
    case Type::LARGE_STRING: return "LargeUtf8";
    case Type::STRING_VIEW: return "Utf8View";
    case Type::BINARY: return "Binary";
    case Type::LARGE_BINARY: return "LargeBinary";
    case Type::BINARY_VIEW: return "BinaryView";
    case Type::DATE32: return "Date32";
    case Type::DATE64: return "Date64";
    case Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(type);
      // An empty timezone prints as None; a timezone of UTC prints as Some("UTC").
      std::string tz = t.timezone().empty() ? "None" : "Some(" + quoted(t.timezone()) + ")";
      return fmt::format("Timestamp({}, {})", time_unit_name(t.unit()), tz);
    }
    case Type::TIME32:
      return fmt::format("Time32({})", time_unit_name(static_cast<const arrow::Time32Type&>(type).unit()));
    case Type::TIME64:
      return fmt::format("Time64({})", time_unit_name(static_cast<const arrow::Time64Type&>(type).unit()));
    case Type::DURATION:
      return fmt::format("Duration({})", time_unit_name(static_cast<const arrow::DurationType&>(type).unit()));
    case Type::INTERVAL_MONTHS: return "Interval(YearMonth)";
    case Type::INTERVAL_DAY_TIME: return "Interval(DayTime)";
    case Type::INTERVAL_MONTH_DAY_NANO: return "Interval(MonthDayNano)";
    case Type::FIXED_SIZE_BINARY:
      return fmt::format("FixedSizeBinary({})", static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width());
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& t = static_cast<const arrow::DecimalType&>(type);
      // All four decimal widths share DecimalType; e.g. a 128-bit decimal with precision 10 and
      // scale 2 prints Decimal128(10, 2).
      return fmt::format("Decimal{}({}, {})", t.bit_width(), t.precision(), t.scale());
    }
    // List-like types print their single child field in full, including its name and nullability,
    // not just the element type.
    case Type::LIST: return "List(" + field_name(*type.field(0)) + ")";
    case Type::LARGE_LIST: return "LargeList(" + field_name(*type.field(0)) + ")";
    case Type::LIST_VIEW: return "ListView(" + field_name(*type.field(0)) + ")";
    case Type::LARGE_LIST_VIEW: return "LargeListView(" + field_name(*type.field(0)) + ")";
    case Type::FIXED_SIZE_LIST:
      return fmt::format("FixedSizeList({}, {})", field_name(*type.field(0)),
                         static_cast<const arrow::FixedSizeListType&>(type).list_size());
    case Type::STRUCT: return "Struct(" + field_list(type) + ")";
    // Prints the map's one child field, then keys_sorted as true or false.
    case Type::MAP:
      return fmt::format("Map({}, {})", field_name(*type.field(0)),
                         static_cast<const arrow::MapType&>(type).keys_sorted() ? "true" : "false");
    case Type::DICTIONARY: {
      const auto& t = static_cast<const arrow::DictionaryType&>(type);
      // Both the index type and the value type are named recursively.
      return fmt::format("Dictionary({}, {})", arrow_type_name(*t.index_type()), arrow_type_name(*t.value_type()));
    }
    // Union names list every child field, then the mode.
    case Type::SPARSE_UNION: return "Union(" + field_list(type) + ", Sparse)";
    case Type::DENSE_UNION: return "Union(" + field_list(type) + ", Dense)";
    case Type::RUN_END_ENCODED:
      // Prints child field 0, then child field 1.
      return fmt::format("RunEndEncoded({}, {})", field_name(*type.field(0)), field_name(*type.field(1)));
    case Type::EXTENSION: return type.ToString();
    default: return type.ToString();
  }
}

}  // namespace zeth
