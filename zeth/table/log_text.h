// Checks on text that names things outside the log: the table layer opens
// data files by the paths an entry lists and matches columns by field names,
// so an entry is refused, on reading and on writing alike, when such a text
// could reach beyond the table.
#pragma once

#include <string_view>

#include "zeth/json/value.h"

namespace zeth {

// A data-file path relative to the table root: not empty, no NUL, not
// absolute, and no ".." component.
json::JResult<void> check_table_path(std::string_view path);

// A column or field name: no NUL.
json::JResult<void> check_name(std::string_view name);

}  // namespace zeth
