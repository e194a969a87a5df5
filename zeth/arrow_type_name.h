// How the core names an Arrow type in its messages: the type's variant
// name, with its parameters in parentheses ("Float16", "Decimal128(10, 2)",
// "Timestamp(Millisecond, Some(\"UTC\"))", "Dictionary(Int32, Utf8)").
#pragma once

#include <string>

#include <arrow/type_fwd.h>

namespace zeth {

std::string arrow_type_name(const arrow::DataType& type);

}  // namespace zeth
