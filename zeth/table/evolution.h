// Schema evolution: declaring a new schema for a table. The schema is
// numbered in the table's chain, its promotions recorded, and it is checked
// against its parent, against the live files' statistics (null tightening)
// and against every live file, which must still be readable under it. It is
// committed with updated table metadata as one schema-change entry, under
// the writer lock (writers of one table wait for each other). Data files are
// never written, and the data directory need not exist; what killed writers
// left is removed.
#pragma once

#include <cstdint>

#include "zeth/error.h"
#include "zeth/table/schema.h"
#include "zeth/table/stop_waiting.h"
#include "zeth/table/table_dir.h"

namespace zeth::table {

struct EvolveOptions {
  bool allow_null_tightening = false;

  static EvolveOptions with_null_tightening() { return {true}; }
};

// The version of the committed entry. Every rejection is SchemaEvolution and
// leaves the log unchanged; errors of reading and writing the log, and Io
// errors of reading a live data file (about its path), pass through, and one
// after the commit point names the committed version (write_log_entry).
// `stop` may end the wait for the writer lock (WriterLock::acquire).
Result<uint64_t> evolve_schema_with_options(const VornTable& table, TableSchema schema, EvolveOptions options,
                                            const StopWaiting& stop = {});
Result<uint64_t> evolve_schema(const VornTable& table, TableSchema schema, const StopWaiting& stop = {});

}  // namespace zeth::table
