// A scan: every live data file of a table, one per step, as a record batch
// shaped by the table's current schema, however old the file.
//
// Each file is read through a file plan that maps every field of the target
// schema, by field_id, to a stored column (cast when promoted) or to a
// column of its default or of nulls. A plan is resolved once per stamped
// schema id and shared by every file stamped with it. A file without a
// usable stamp (appended before any schema was declared) is read as if
// stamped with the table's first schema, matched against the column names
// of its own footer (unstamped_source()); its plan is shared by the files
// whose footers list the same columns. A container field takes one type in
// every batch (nested_types.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/error.h"
#include "zeth/reader/predicate.h"
#include "zeth/table/file_plan.h"
#include "zeth/table/nested_types.h"
#include "zeth/table/replay.h"
#include "zeth/table/schema.h"
#include "zeth/table/table_dir.h"

namespace zeth::table {

class VornScan {
 public:
  // nullopt once every file has been taken; otherwise the next file's batch
  // or its error, whose text names the file by its path in the log. The
  // file is taken before anything can fail, so after an error the next call
  // goes on with the following file.
  std::optional<Result<std::shared_ptr<arrow::RecordBatch>>> next_batch();

  // Files not yet taken.
  size_t remaining() const { return state_.live_files.size() - position_; }
  // Plans resolved so far (each served every later file with the same key).
  size_t plans_resolved() const { return stamped_plans_.size() + footer_plans_.size(); }

 private:
  friend Result<VornScan> start_scan(const VornTable& table);
  using FooterKey = std::vector<std::pair<std::string, DtypeTag>>;

  Result<std::shared_ptr<arrow::RecordBatch>> read(const FileManifest& file);
  Result<std::shared_ptr<const FilePlan>> stamped_plan(uint32_t schema_id, const TableSchema& source,
                                                       uint64_t row_count);
  // `source`'s plan onto the target, its container fields pinned.
  Result<std::shared_ptr<const FilePlan>> plan_from(const TableSchema& source, uint64_t row_count);
  // The table's one type of container field `field_id` (null when no live
  // file of rows stores it), looked up once per scan.
  std::shared_ptr<arrow::DataType> nested_type(uint32_t field_id);

  Predicate predicate_;  // never set by start_scan: every block passes
  std::optional<TableSchema> target_;
  std::map<uint32_t, std::shared_ptr<const FilePlan>> stamped_plans_;
  std::map<FooterKey, std::shared_ptr<const FilePlan>> footer_plans_;
  NestedTypeCache nested_types_;
  std::string root_;
  // The replayed state: the schema chain, and the live files in the order
  // they were added, taken one per step.
  TableState state_;
  size_t position_ = 0;
};

// Replays the log (its errors pass through) and starts a scan over the live
// files with the current schema as target; a table without a current schema
// gives a scan without target, every step of which fails (SchemaMismatch
// "scan has no target schema; call evolve_schema first").
Result<VornScan> start_scan(const VornTable& table);

}  // namespace zeth::table
