// Io errors of the table's file operations, and the file they are about.
#pragma once

#include <string_view>
#include <utility>

#include "zeth/error.h"

namespace zeth::table {

inline CoreError os_error(int code) { return CoreError::io(IoError::from_errno(code)); }

// Io for `code` about the file `path`.
inline CoreError os_error_at(std::string_view path, int code) {
  return CoreError::io(IoError::from_errno(code).about(path));
}

// `e` about the file `path` when it is an Io error that names none yet (the
// innermost caller knows best); any other error unchanged.
inline CoreError io_about(CoreError e, std::string_view path) {
  return e.kind() == ErrorKind::Io ? in_file(e, path) : e;
}

// The result of an operation on the file `path`, its Io error naming it.
template <class T>
Result<T> naming(Result<T> r, std::string_view path) {
  if (!r) return fail(io_about(std::move(r).error(), path));
  return r;
}

}  // namespace zeth::table
