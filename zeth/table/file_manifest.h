// FileManifest: one data file of a table as the log records it, with the
// statistics of its columns (ColumnStats). Written and read only as part
// of a log entry.
//
// JSON (keys in this order; schema_id left out when absent):
//   FileManifest {"path", "partition_values": {...}, "spec_id", "schema_id"?,
//                 "row_count", "file_size_bytes", "column_stats": {name: stats},
//                 "column_stats_by_field_id": {"<field id>": stats}}
//   ColumnStats  {"min", "max", "null_count"}   (absent min/max written as null)
// On reading only "path" is required; the rest default to empty or 0.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "zeth/json/value.h"

namespace zeth {

struct ColumnStats {
  std::optional<std::string> min{};
  std::optional<std::string> max{};
  uint64_t null_count = 0;
  bool operator==(const ColumnStats&) const = default;
};

struct FileManifest {
  std::string path{};  // relative to the table root
  std::map<std::string, std::string> partition_values{};
  uint32_t spec_id = 0;
  std::optional<uint32_t> schema_id{};  // the table's current schema when the file was added
  uint64_t row_count = 0;
  uint64_t file_size_bytes = 0;
  std::map<std::string, ColumnStats> column_stats{};
  std::map<uint32_t, ColumnStats> column_stats_by_field_id{};
  bool operator==(const FileManifest&) const = default;
};

json::Value file_manifest_to_json(const FileManifest& m);
// Reads an object (never an array); the path must be a safe relative path.
json::JResult<FileManifest> file_manifest_from_json(const json::Value& v);

}  // namespace zeth
