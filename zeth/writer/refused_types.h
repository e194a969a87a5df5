// Arrow types the writer cannot store, refused as the caller's own input
// (UnsupportedType, a TypeError in Python) with the conversion that lets the
// column through:
//
//   unsupported Arrow data type for VornWriter: {type} in column '{column}'; {advice}
//
// {type} is the type as Arrow writes it, which is also how pyarrow prints it
// ("large_list<item: int64>", "dictionary<values=string, indices=int32,
// ordered=0>", "halffloat", "time32[s]"); {column} is the top-level column,
// or the path of a leaf inside one ("st.h", "l.item"). Types with no stored
// counterpart, or none a cast reaches (intervals, unions, list views,
// run-end encoded and extension types), get no advice.
#pragma once

#include <string_view>

#include <arrow/type_fwd.h>

#include "zeth/error.h"

namespace zeth::writer {

// Where the refused type sits: a decimal below the top level is refused
// whatever its width, and advised otherwise than a top-level one.
enum class TypePlace : uint8_t { TopLevel, Nested };

// The type alone, for callers that do not know the column.
CoreError unsupported_type_error(const arrow::DataType& type);
CoreError unsupported_type_error(const arrow::DataType& type, std::string_view column, TypePlace place);

}  // namespace zeth::writer
