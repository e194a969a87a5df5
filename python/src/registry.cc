/*
 * Maps each ClassId to its PyType_Spec and builds the heap type objects on demand.
 * create_class_type fills a cached slot on its first call, class_type adds error reporting, and
 * is_instance, self_value and new_instance reach the types through class_type. kClasses must list
 * its entries in ClassId order, because both arrays are indexed by the enum's value.
 */
#include "python/src/registry.h"

#include <array>

namespace daderuvevedu {

namespace {

struct ClassEntry {
  std::string_view name;
  PyType_Spec* definition;
};

// Indexed by ClassId.
const std::array<ClassEntry, static_cast<size_t>(ClassId::Count)> kClasses = {{
    {"Predicate", &predicate_spec},
    {"Column", &column_spec},
    {"BlockInfo", &block_info_spec},
    {"FileInfo", &file_info_spec},
    {"VornBuffer", &vorn_buffer_spec},
    {"VornBatchReader", &vorn_batch_reader_spec},
    {"VornWriter", &vorn_writer_spec},
    {"SchemaField", &schema_field_spec},
    {"TableSchema", &table_schema_spec},
    {"EvolveOptions", &evolve_options_spec},
    {"VornScan", &vorn_scan_spec},
    {"VornTable", &vorn_table_spec},
}};

// Created once per process, kept until it ends.
std::array<PyTypeObject*, static_cast<size_t>(ClassId::Count)> g_types{};

}  // namespace

std::string_view class_name(ClassId id) { return kClasses[static_cast<size_t>(id)].name; }

PyTypeObject* create_class_type(ClassId id) {
  PyTypeObject*& slot = g_types[static_cast<size_t>(id)];
  if (slot == nullptr) {
    // A failed creation leaves the slot null, so the next call tries again.
    slot = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(kClasses[static_cast<size_t>(id)].definition));
  }
  return slot;
}

PyTypeObject* class_type(ClassId id) {
  PyTypeObject* type = create_class_type(id);
  if (type == nullptr) {
    // PyErr_Print prints and clears the interpreter's error, and the internal fault then takes its
    // place.
    PyErr_Print();
    raise_internal_fault("failed to create type object for " + std::string(class_name(id)));
  }
  return type;
}

bool is_instance(PyObject* obj, ClassId id) {
  PyTypeObject* type = class_type(id);
  // A type that cannot be created counts as no match, with the fault left pending; self_value
  // checks PyErr_Occurred to tell this from a plain mismatch.
  return type != nullptr && PyObject_TypeCheck(obj, type);
}

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) noexcept {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

}  // namespace daderuvevedu
