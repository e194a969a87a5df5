// Exceptions stop here. Library code we call (the C++ standard library, Arrow,
// oneTBB) may throw; the core's contract is errors as values, so every public
// entry point and every pool task runs its body through guard().
#pragma once

#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "zeth/error.h"

namespace zeth {

inline CoreError error_from_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return CoreError::internal("out of memory");
  } catch (const std::exception& e) {
    return CoreError::internal(std::string("unexpected exception: ") + e.what());
  } catch (...) {
    return CoreError::internal("unexpected exception");
  }
}

// Calls f() (which returns Result<T> or Status) and turns any exception that
// escapes it into an Internal error.
template <class F>
auto guard(F&& f) noexcept -> std::invoke_result_t<F> {
  try {
    return f();
  } catch (...) {
    return std::unexpected(error_from_current_exception());
  }
}

}  // namespace zeth
