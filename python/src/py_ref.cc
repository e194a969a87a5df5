/*
 * Reads attributes and text from Python objects, reporting failure through the flag `ok`:
 * optional_attr and str_of leave a failure's exception pending for the caller, while attr_text,
 * used by type_display_name and type_qualname, turns every failure into "?" so that building a
 * message never fails itself.
 */
#include "python/src/py_ref.h"

namespace daderuvevedu {

Ref optional_attr(PyObject* obj, const char* name, bool& ok) {
  ok = true;
  Ref attr = Ref::steal(PyObject_GetAttrString(obj, name));
  if (!attr) {
    // Only a missing attribute is cleared; any other error stays pending, with an empty Ref and
    // `ok` false.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
    } else {
      ok = false;
    }
  }
  return attr;
}

std::string str_of(PyObject* obj, bool& ok) {
  ok = false;
  Ref s = Ref::steal(PyObject_Str(obj));
  if (!s) return {};
  Ref utf8 = Ref::steal(PyUnicode_AsUTF8String(s.get()));
  if (!utf8) return {};
  char* data = nullptr;
  Py_ssize_t n = 0;
  if (PyBytes_AsStringAndSize(utf8.get(), &data, &n) < 0) return {};
  ok = true;
  return std::string(data, static_cast<size_t>(n));
}

namespace {

std::string attr_text(PyObject* obj, const char* name) {
  Ref attr = Ref::steal(PyObject_GetAttrString(obj, name));
  // A non-str attribute counts as missing; PyErr_Clear does nothing when no error is pending.
  if (!attr || !PyUnicode_Check(attr.get())) {
    PyErr_Clear();
    return "?";
  }
  bool ok;
  std::string s = str_of(attr.get(), ok);
  if (!ok) {
    PyErr_Clear();
    return "?";
  }
  return s;
}

}  // namespace

std::string type_display_name(PyObject* type) {
  std::string module = attr_text(type, "__module__");
  std::string name = attr_text(type, "__qualname__");
  if (module == "builtins") return name;
  return module + "." + name;
}

std::string type_qualname(PyObject* obj) {
  return attr_text(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__");
}

}  // namespace daderuvevedu
