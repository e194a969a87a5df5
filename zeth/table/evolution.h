// Schema evolution: declaring a new schema for a table. The schema is
// numbered in the table's chain, its promotions recorded, and it is checked
// against its parent, against the live files' statistics (null tightening)
// and against every live file, which must still be readable under it. It is
// committed with updated table metadata as one schema-change entry, under
// the writer lock. Data files are never touched.
#pragma once

#include <cstdint>

#include "zeth/error.h"
#include "zeth/table/schema.h"
#include "zeth/table/table_dir.h"

namespace zeth::table {

struct EvolveOptions {
  bool allow_null_tightening = false;

  static EvolveOptions with_null_tightening() { return {true}; }
};

// The version of the committed entry. Every rejection is SchemaEvolution and
// leaves the log unchanged; errors of reading and writing the log pass
// through.
Result<uint64_t> evolve_schema_with_options(const VornTable& table, TableSchema schema, EvolveOptions options);
Result<uint64_t> evolve_schema(const VornTable& table, TableSchema schema);

}  // namespace zeth::table
