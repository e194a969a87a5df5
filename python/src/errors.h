// How failures leave the module. Every raise_* function sets the pending
// exception and returns nullptr, so a body can `return raise_...(...)`.
//
//   CoreError                      RuntimeError, the error's display text;
//                                  UnsupportedType TypeError, InvalidInput
//                                  ValueError (the caller's own input)
//   CoreError in a reader step     RuntimeError "External error: {}"
//   the system's error about a     the OSError subclass Python has for its
//   file, in a file function or    errno (FileNotFoundError, ...), `filename`
//   a table call                   set; other I/O errors of a file function
//                                  stay RuntimeError, naming the path
//   exchange with pyarrow          RuntimeError "Arrow FFI: {type}: {message}"
//                                  (Ctrl-C, exit and MemoryError unchanged)
//   C++ exception in a body        the internal-fault exception (BaseException)
#pragma once

#include <exception>
#include <string_view>

#include "python/src/py_ref.h"
#include "zeth/error.h"

namespace daderuvevedu {

PyObject* raise(PyObject* type, std::string_view message);
PyObject* core_error_to_py(const zeth::CoreError& e);

// The errors of the functions that read or write a file by its path
// (read_vorn, write_vorn, save, load, decompress_file, read_vorn_schema,
// VornBatchReader). An Io error with an errno becomes OSError(errno,
// strerror, path), which Python turns into the subclass for that errno; every
// other error is raised as the functions raised it before: RuntimeError with
// the display text (the IoError's own text for whole-file reads and writes,
// "External error: " in front for a reader step). Every VornTable and
// VornScan call raises its errors here too.
PyObject* raise_file_error(const zeth::CoreError& e);
PyObject* raise_reader_step_error(const zeth::CoreError& e);
PyObject* raise_os_error(const zeth::IoError& e);

// The internal-fault exception: derived from BaseException, so `except
// Exception` does not swallow a bug; made on first use, never a module
// attribute.
PyObject* raise_internal_fault(std::string_view text);

// TypeError "'{type}' object cannot be converted to '{kind}'".
PyObject* raise_conversion_error(PyObject* obj, std::string_view kind);

// A pending TypeError (exactly that type) becomes TypeError "argument '{}':
// {}" with the first one's cause as its cause; any other pending exception
// is left as it is. Returns nullptr.
PyObject* rename_argument_error(const char* param);

// The pending exception becomes RuntimeError "Arrow FFI: {}" filled with its
// type's qualified name, ": " and its str() (the original is the cause).
// KeyboardInterrupt, SystemExit, MemoryError and every other exception that
// does not derive from Exception stay pending unchanged.
PyObject* replace_with_arrow_ffi_error();

namespace detail {
PyObject* raise_current_exception() noexcept;
void ensure_exception_set() noexcept;
}  // namespace detail

// Runs an entry point's body. No C++ exception crosses into the interpreter:
// one that escapes becomes the internal-fault exception. A body that fails
// without setting an exception gets SystemError.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    PyObject* r = body();
    if (r == nullptr) detail::ensure_exception_set();
    return r;
  } catch (...) {
    return detail::raise_current_exception();
  }
}

// Entry points for the slots and method tables, one per calling convention.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyObject* kw_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return F(self, args, kwargs); });
}
template <PyObject* (*F)(PyObject*)>
PyObject* noargs_entry(PyObject* self, PyObject*) noexcept {
  return guarded([&] { return F(self); });
}
template <PyObject* (*F)(PyObject*)>
PyObject* unary_entry(PyObject* self) noexcept {
  return guarded([&] { return F(self); });
}
template <PyObject* (*F)(PyObject*)>
PyObject* getter_entry(PyObject* self, void*) noexcept {
  return guarded([&] { return F(self); });
}
template <PyObject* (*F)(PyObject*, PyObject*)>
PyObject* binary_entry(PyObject* a, PyObject* b) noexcept {
  return guarded([&] { return F(a, b); });
}
template <PyObject* (*F)(PyObject*, PyObject*, int)>
PyObject* richcompare_entry(PyObject* a, PyObject* b, int op) noexcept {
  return guarded([&] { return F(a, b, op); });
}
template <PyObject* (*F)(PyTypeObject*, PyObject*, PyObject*)>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return guarded([&] { return F(type, args, kwargs); });
}
// __len__: -1 with an exception set on failure.
template <Py_ssize_t (*F)(PyObject*)>
Py_ssize_t len_entry(PyObject* self) noexcept {
  try {
    Py_ssize_t n = F(self);
    if (n < 0) detail::ensure_exception_set();
    return n;
  } catch (...) {
    detail::raise_current_exception();
    return -1;
  }
}
// __next__: nullptr without an exception ends the iteration.
template <PyObject* (*F)(PyObject*)>
PyObject* iternext_entry(PyObject* self) noexcept {
  try {
    return F(self);
  } catch (...) {
    return detail::raise_current_exception();
  }
}

// A method-table pointer for any of the entries above.
template <class Fn>
PyCFunction as_pycfunction(Fn fn) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace daderuvevedu
