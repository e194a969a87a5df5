#include "zeth/table/append.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zeth/atlas/atlas.h"
#include "zeth/guard.h"
#include "zeth/reader/buffer_rows.h"
#include "zeth/table/durable_file.h"
#include "zeth/table/footer_view.h"
#include "zeth/table/leftovers.h"
#include "zeth/table/log_store.h"
#include "zeth/table/nested_types.h"
#include "zeth/table/os_error.h"
#include "zeth/table/replay.h"
#include "zeth/table/stored_columns.h"
#include "zeth/table/writer_lock.h"

namespace zeth::table {

namespace {

// What writing the data file settles for the entry.
struct WrittenFile {
  std::string relative_path;  // "data/part-{:04}.vorn"
  uint64_t version = 0;
  uint64_t row_count = 0;
  std::optional<uint32_t> schema_id;  // the current schema at the append
  // The current schema's fields the file stores: the format stores no
  // nulls, so each has a null count of 0.
  std::vector<uint32_t> stored_field_ids;
};

bool named_by_log(const std::vector<LogEntry>& entries, const std::string& path) {
  for (const LogEntry& e : entries) {
    for (const auto& added : e.data_files_added) {
      if (added == path) return true;
    }
    for (const auto& m : e.file_manifests) {
      if (m.path == path) return true;
    }
  }
  return false;
}

// Writes the bytes as the data file of the log's next version. A file that any
// committed entry names is never written over, live or not, and whether or
// not replay reaches its entry (a log whose versions run out of file-name
// order stops replay early): a log that already names the path (only a
// hand-made one can) refuses the append. So does a buffer that a scan under
// the current schema could not read, before anything is written.
Result<WrittenFile> write_data_file(const VornTable& table, const WriterLock& lock, Bytes bytes,
                                    const FooterView& footer, uint64_t row_count) {
  ZETH_ASSIGN_OR_RETURN(const auto entries, read_log(table));
  ZETH_ASSIGN_OR_RETURN(const uint64_t version, next_version(entries));
  remove_leftovers(lock, entries);
  const TableState state = replay_all(entries);
  WrittenFile out{data_relative_path(version), version, row_count, current_schema_index(state), {}};
  if (const TableSchema* current = current_schema(state)) {
    const NestedTypeOf nested_type_of = [&](uint32_t id) {
      return table_nested_type(table.root, state, state.first_schema(), id);
    };
    ZETH_TRY(check_scannable(footer, row_count, *current, nested_type_of));
    ZETH_ASSIGN_OR_RETURN(out.stored_field_ids, stored_field_ids(footer, *current));
  }
  if (named_by_log(entries, out.relative_path)) {
    return fail(CoreError::io(IoError::other(fmt::format("{} is named by a committed entry", out.relative_path))));
  }
  ZETH_TRY(naming(write_file_replacing(lock.data_dir_fd(), data_file_name(version), bytes),
                  under_root(table, out.relative_path)));
  return out;
}

Status commit_append(const WriterLock& lock, const WrittenFile& file, uint64_t size) {
  FileManifest manifest;
  manifest.path = file.relative_path;
  manifest.schema_id = file.schema_id;
  manifest.row_count = file.row_count;
  manifest.file_size_bytes = size;
  for (const uint32_t id : file.stored_field_ids) manifest.column_stats_by_field_id[id] = ColumnStats{};
  LogEntry entry;
  entry.version = file.version;
  entry.timestamp_ms = now_ms();
  entry.operation = file.version == 0 ? LogOperation::Create : LogOperation::Append;
  entry.data_files_added.push_back(file.relative_path);
  entry.file_manifests.push_back(std::move(manifest));
  entry.row_count_delta = static_cast<int64_t>(file.row_count);
  return write_log_entry(lock, entry);
}

}  // namespace

Result<uint64_t> append(const VornTable& table, Bytes bytes, const StopWaiting& stop) {
  return guard([&]() -> Result<uint64_t> {
    ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(bytes));
    ZETH_ASSIGN_OR_RETURN(const uint64_t rows, reader::buffer_row_count(bytes, atlas));
    ZETH_ASSIGN_OR_RETURN(const WriterLock lock, WriterLock::acquire(table, DataDir::Required, stop));
    ZETH_ASSIGN_OR_RETURN(const WrittenFile file, write_data_file(table, lock, bytes, FooterView(atlas), rows));
    ZETH_TRY(commit_append(lock, file, bytes.size()));
    return file.version;
  });
}

}  // namespace zeth::table
