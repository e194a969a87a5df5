// Crossing from Arrow's Status/Result into CoreError.
#pragma once

#include <arrow/result.h>
#include <arrow/status.h>

#include "zeth/error.h"

namespace zeth {

inline CoreError arrow_error(const arrow::Status& st) {
  return CoreError::arrow(ArrowError{st.CodeAsString(), st.message()});
}

inline Status from_arrow(const arrow::Status& st) {
  if (!st.ok()) [[unlikely]] return fail(arrow_error(st));
  return {};
}

template <class T>
Result<T> from_arrow(arrow::Result<T>&& r) {
  if (!r.ok()) [[unlikely]] return fail(arrow_error(r.status()));
  return std::move(r).ValueUnsafe();
}

}  // namespace zeth

// Unwraps an arrow::Result<T> or returns its status as CoreError::Arrow.
#define ZETH_ARROW_ASSIGN_OR_RETURN(lhs, expr) \
  ZETH_ASSIGN_OR_RETURN(lhs, ::zeth::from_arrow(expr))

#define ZETH_ARROW_TRY(expr) ZETH_TRY(::zeth::from_arrow(expr))
