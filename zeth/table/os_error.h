// Io carrying an errno value, as the table's file operations report it.
#pragma once

#include "zeth/error.h"

namespace zeth::table {

inline CoreError os_error(int code) { return CoreError::io(IoError::from_errno(code)); }

}  // namespace zeth::table
