// LogEntry: one committed change of a table, stored as one pretty-printed
// JSON file per version. An entry lists the data files it adds and removes,
// their manifests, and the schema and metadata actions it applies in order.
//
// JSON (keys in this order):
//   {"version", "timestamp_ms", "operation": "create" | "append" | ...,
//    "data_files_added": [...], "data_files_removed": [...],
//    "file_manifests": [...]  (left out when empty),
//    "actions": [...]         (left out when empty),
//    "row_count_delta", "metadata": {...}}
//   action: {"type": "schema", <TableSchema members>}
//         | {"type": "metadata", <TableMeta members>}
//         | {"type": "unknown"}   (read from any other type string)
// Text from an entry is untrusted: data-file paths must stay inside the
// table root and field names hold no NUL, or the entry is refused.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zeth/json/value.h"
#include "zeth/table/file_manifest.h"
#include "zeth/table/schema.h"
#include "zeth/table/table_meta.h"

namespace zeth {

enum class LogOperation : uint8_t {
  Create = 0,
  Append = 1,
  Delete = 2,
  Compact = 3,
  SchemaChange = 4,
  Metadata = 5,
};

// "create", "append", "delete", "compact", "schema_change", "metadata".
std::string_view log_operation_name(LogOperation op);

struct Action {
  enum class Kind : uint8_t { Schema, Metadata, Unknown };

  // Unknown: an action of a kind this system does not know; replay skips it.
  std::variant<TableSchema, TableMeta, std::monostate> body{};

  static Action Schema(TableSchema s) { return {std::move(s)}; }
  static Action Metadata(TableMeta m) { return {std::move(m)}; }
  static Action Unknown() { return {std::monostate{}}; }

  Kind kind() const { return static_cast<Kind>(body.index()); }
  const TableSchema* schema() const { return std::get_if<TableSchema>(&body); }
  const TableMeta* metadata() const { return std::get_if<TableMeta>(&body); }
  bool operator==(const Action&) const = default;
};

struct LogEntry {
  uint64_t version = 0;
  uint64_t timestamp_ms = 0;
  LogOperation operation = LogOperation::Create;
  std::vector<std::string> data_files_added{};    // relative to the table root
  std::vector<std::string> data_files_removed{};
  std::vector<FileManifest> file_manifests{};     // a file named here becomes live too
  std::vector<Action> actions{};                  // applied in list order
  int64_t row_count_delta = 0;
  std::map<std::string, std::string> metadata{};  // free annotations, written in key order
  bool operator==(const LogEntry&) const = default;
};

// The entry's pretty JSON text (two-space indentation, no newline at the
// end). Fails on text that is not UTF-8 and on a path or name the reader
// would refuse.
json::JResult<std::string> serialize_log_entry(const LogEntry& entry);

// Reads the whole contents of one entry file; fails on the first fault
// with one message.
json::JResult<LogEntry> parse_log_entry(std::string_view text);

}  // namespace zeth
