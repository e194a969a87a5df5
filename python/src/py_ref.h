// Owned references to Python objects, and the one place that includes
// Python.h. The module uses the stable limited API of CPython 3.8 only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if !defined(Py_LIMITED_API) || Py_LIMITED_API != 0x03080000
#error "the extension is built against the limited API of CPython 3.8 (Py_LIMITED_API=0x03080000)"
#endif

#include <string>
#include <string_view>
#include <utility>

namespace daderuvevedu {

// One strong reference, dropped with the object. Every call runs with the
// interpreter lock held, so dropping is always allowed.
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* p) { return Ref(p); }
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// A new str from UTF-8 text. Texts from the core can quote bytes of a damaged
// file (a parser's message shows what it read): a byte that is not UTF-8
// appears as its escape \xNN, so no text ever fails to cross.
inline Ref py_str(std::string_view s) {
  return Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "backslashreplace"));
}

// getattr(obj, name), with a missing attribute reported as an empty Ref and
// no pending exception; `ok` is false when the lookup failed otherwise.
Ref optional_attr(PyObject* obj, const char* name, bool& ok);

// str(obj) as UTF-8, or nullopt-like empty result with `ok` false.
std::string str_of(PyObject* obj, bool& ok);

// "module.qualname" of a type for messages ("numpy.bool"), or its qualified
// name alone for builtins ("int").
std::string type_display_name(PyObject* type);

// The qualified name of an object's type ("TypeError", "VornBuffer").
std::string type_qualname(PyObject* obj);

}  // namespace daderuvevedu
