// The values held by SchemaField, TableSchema and EvolveOptions, and the
// constructors the table classes use to hand copies back to Python.
#pragma once

#include "python/src/py_ref.h"
#include "zeth/table/schema.h"

namespace daderuvevedu {

// What an EvolveOptions object holds.
struct EvolveOptionsValue {
  bool allow_null_tightening = false;
};

// New Python objects holding the given values.
PyObject* new_schema_field(zeth::SchemaField field);
PyObject* new_table_schema(zeth::TableSchema schema);

}  // namespace daderuvevedu
