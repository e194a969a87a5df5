// TableMeta: table-wide metadata carried by the log's metadata actions:
// the table's identifier, partition specs, clustering columns, properties
// and the id of the current schema. Partition specs and clustering columns
// are carried through the log unchanged; nothing evaluates them.
//
// JSON (keys in this order):
//   TableMeta       {"table_id", "partition_specs": [...], "current_spec_id",
//                    "current_schema_id"?, "clustering_columns": [...], "properties": {...}}
//   PartitionSpec   {"spec_id", "fields": [...]}
//   PartitionField  {"source_column", "transform", "field_id"}
//   transform       "identity" | "year" | "month" | "day" | "hour"
//                   | {"bucket": n} | {"truncate": n}
// Every TableMeta key is optional on reading; a missing table_id gets a
// fresh one. PartitionSpec and PartitionField may also be arrays of their
// values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zeth/json/value.h"

namespace zeth {

struct PartitionTransform {
  enum class Kind : uint8_t { Identity, Year, Month, Day, Hour, Bucket, Truncate };
  Kind kind = Kind::Identity;
  uint32_t arg = 0;  // the bucket count or truncate width; 0 for the others
  bool operator==(const PartitionTransform&) const = default;
};

struct PartitionField {
  std::string source_column{};
  PartitionTransform transform{};
  uint32_t field_id = 0;
  bool operator==(const PartitionField&) const = default;
};

struct PartitionSpec {
  uint32_t spec_id = 0;
  std::vector<PartitionField> fields{};
  bool operator==(const PartitionSpec&) const = default;
};

struct TableMeta {
  std::string table_id{};
  std::vector<PartitionSpec> partition_specs{};
  uint32_t current_spec_id = 0;
  std::optional<uint32_t> current_schema_id{};
  std::vector<std::string> clustering_columns{};
  std::map<std::string, std::string> properties{};  // written in key order
  bool operator==(const TableMeta&) const = default;
};

// "vorn-" and the wall clock in nanoseconds since the epoch, zero-padded to
// at least 16 digits (0 for a clock before the epoch).
std::string new_table_id();

// A fresh record: a new table_id and everything else empty or 0.
TableMeta new_table_meta();

json::Value table_meta_to_json(const TableMeta& meta);
// Reads the object of a metadata action (never an array).
json::JResult<TableMeta> table_meta_from_json(const json::Value& v);

}  // namespace zeth
