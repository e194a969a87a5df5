// The module's classes: heap types made from PyType_Spec records, each
// created once per process and kept until it ends. An instance holds one
// native C++ value after the object header and no __dict__.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <utility>

#include "python/src/errors.h"
#include "python/src/py_ref.h"

namespace daderuvevedu {

// In registration order: the module adds the classes in this order, and
// __all__ lists them so.
enum class ClassId : size_t {
  Predicate,
  Column,
  BlockInfo,
  FileInfo,
  VornBuffer,
  VornBatchReader,
  VornWriter,
  SchemaField,
  TableSchema,
  EvolveOptions,
  VornScan,
  VornTable,
  Count,
};

// The class's type object, created on first use. On failure the Python error
// is printed to standard error and the internal fault "failed to create type
// object for {}" is raised; nullptr is returned.
PyTypeObject* class_type(ClassId id);

// Creates the type object for registration at import: on failure the
// interpreter's own error is left pending.
PyTypeObject* create_class_type(ClassId id);

std::string_view class_name(ClassId id);

template <class T>
struct Native {
  PyObject_HEAD
  T value;
};

template <class T>
T& native(PyObject* obj) {
  return reinterpret_cast<Native<T>*>(obj)->value;
}

// A new instance of class `id` holding T constructed from `args`.
template <class T, class... A>
PyObject* new_instance(ClassId id, A&&... args) {
  PyTypeObject* type = class_type(id);
  if (type == nullptr) return nullptr;
  PyObject* obj = PyType_GenericAlloc(type, 0);
  if (obj == nullptr) {
    PyErr_Clear();
    return raise_internal_fault("failed to allocate a " + std::string(class_name(id)) + " object");
  }
  try {
    new (&reinterpret_cast<Native<T>*>(obj)->value) T(std::forward<A>(args)...);
  } catch (...) {
    // The value was never built: free the bare object.
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(obj);
    Py_DECREF(type);
    throw;
  }
  return obj;
}

// Whether obj is an instance of the class.
bool is_instance(PyObject* obj, ClassId id);

// The native value of `self`, or nullptr with TypeError "'{}' object cannot
// be converted to '{}'" when it is not an instance of the class.
template <class T>
T* self_value(PyObject* self, ClassId id) {
  if (!is_instance(self, id)) {
    if (!PyErr_Occurred()) raise_conversion_error(self, class_name(id));
    return nullptr;
  }
  return &native<T>(self);
}

// tp_dealloc for Native<T>: drops the value, frees the object and the
// instance's reference to its heap type.
template <class T>
void native_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  native<T>(self).~T();
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// tp_new of a class without a constructor.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept;

// The PyType_Spec of each class, defined beside the class.
extern PyType_Spec predicate_spec;
extern PyType_Spec column_spec;
extern PyType_Spec block_info_spec;
extern PyType_Spec file_info_spec;
extern PyType_Spec vorn_buffer_spec;
extern PyType_Spec vorn_batch_reader_spec;
extern PyType_Spec vorn_writer_spec;
extern PyType_Spec schema_field_spec;
extern PyType_Spec table_schema_spec;
extern PyType_Spec evolve_options_spec;
extern PyType_Spec vorn_scan_spec;
extern PyType_Spec vorn_table_spec;

}  // namespace daderuvevedu
