/*
 * Builds UnsupportedType errors for Arrow types the writer refuses. Both overloads start from the
 * same prefix followed by Arrow's own text for the type. The three-argument overload adds the
 * column and, when advice() has one for the type and its place, a conversion hint after "; ".
 * advice() sends nested decimals to one fixed text and picks the rest by type id, returning an
 * empty string when there is no hint to give.
 */
#include "zeth/writer/refused_types.h"

#include <string>

#include <arrow/type.h>
#include <fmt/format.h>

namespace zeth::writer {
namespace {

// Shared by both overloads, so every refusal begins with the same words.
constexpr std::string_view kPrefix = "unsupported Arrow data type for VornWriter: ";

// Covers all four Arrow decimal widths, since a nested decimal is refused whatever its width.
bool is_decimal(arrow::Type::type id) {
  return id == arrow::Type::DECIMAL32 || id == arrow::Type::DECIMAL64 || id == arrow::Type::DECIMAL128 ||
         id == arrow::Type::DECIMAL256;
}

// What to do with a column of `type` before writing it; empty when no
// stored type holds its values, or no cast reaches one (pyarrow's cast of
// list views to lists gives arrays that fail validation).
std::string advice(const arrow::DataType& type, TypePlace place) {
  using arrow::Type;
  // Tested before the switch so a nested decimal of any width gets this text rather than the
  // width-based advice below.
  if (is_decimal(type.id()) && place == TypePlace::Nested) {
    return "cast it to float64, or to string to keep every digit, before writing (a top-level decimal128 column "
           "is stored)";
  }
  switch (type.id()) {
    case Type::NA: return "drop the column before writing";
    case Type::HALF_FLOAT: return "cast it to float32 before writing";
    case Type::TIME32: return "cast it to int32 before writing";
    case Type::TIME64:
    case Type::DURATION: return "cast it to int64 before writing";
    case Type::STRING_VIEW: return "cast it to string before writing";
    case Type::BINARY_VIEW:
    case Type::FIXED_SIZE_BINARY: return "cast it to binary before writing";
    case Type::DECIMAL32:
    case Type::DECIMAL64: return "cast it to decimal128 before writing";
    case Type::DECIMAL256: return "cast it to decimal128 before writing, where the values fit";
    case Type::LARGE_LIST:
    case Type::FIXED_SIZE_LIST:
      // The list keeps the element field, name included, so fixed_size_list<v: string>[2] is
      // advised to list<v: string>.
      return fmt::format("cast it to {} before writing", arrow::list(type.field(0))->ToString());
    case Type::DICTIONARY:
      // The id is DICTIONARY here, so the static_cast to DictionaryType matches the object's
      // actual type.
      return fmt::format("decode it before writing (cast it to {})",
                         static_cast<const arrow::DictionaryType&>(type).value_type()->ToString());
    // An empty result makes the caller skip the "; " suffix entirely.
    default: return {};
  }
}

}  // namespace

CoreError unsupported_type_error(const arrow::DataType& type) {
  // Without a column there is no place to judge, so no advice is added.
  return CoreError::unsupported_type(std::string(kPrefix) + type.ToString());
}

CoreError unsupported_type_error(const arrow::DataType& type, std::string_view column, TypePlace place) {
  std::string text = fmt::format("{}{} in column '{}'", kPrefix, type.ToString(), column);
  // Advice is joined with "; " only when non-empty, so types without advice end at the column
  // name.
  if (const std::string a = advice(type, place); !a.empty()) text += "; " + a;
  return CoreError::unsupported_type(std::move(text));
}

}  // namespace zeth::writer
