// SchemaField, TableSchema and EvolveOptions hold zeth::SchemaField,
// zeth::TableSchema and zeth::table::EvolveOptions; the table classes hand
// copies back to Python through these constructors.
#pragma once

#include "python/src/py_ref.h"
#include "zeth/table/evolution.h"
#include "zeth/table/schema.h"

namespace daderuvevedu {

// New Python objects holding the given values.
PyObject* new_schema_field(zeth::SchemaField field);
PyObject* new_table_schema(zeth::TableSchema schema);

}  // namespace daderuvevedu
