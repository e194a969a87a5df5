#include "zeth/table/log_store.h"

#include <chrono>

#include <fmt/format.h>

#include "zeth/guard.h"
#include "zeth/table/durable_file.h"

namespace zeth::table {

Result<std::vector<LogEntry>> read_log(const VornTable& table) {
  ZETH_ASSIGN_OR_RETURN(const auto files, read_entry_files(table));
  return guard([&]() -> Result<std::vector<LogEntry>> {
    std::vector<LogEntry> entries;
    entries.reserve(files.size());
    for (const auto& file : files) {
      auto entry = parse_log_entry(file.text);
      if (!entry) return fail(CoreError::invalid_file(fmt::format("bad log entry {}: {}", file.path, entry.error())));
      entries.push_back(std::move(*entry));
    }
    return entries;
  });
}

Result<uint64_t> next_version(std::span<const LogEntry> entries) {
  if (entries.empty()) return uint64_t{0};
  return next_version_after(entries.back().version);
}

Status write_log_entry(const WriterLock& lock, const LogEntry& entry) {
  return guard([&]() -> Status {
    auto text = serialize_log_entry(entry);
    if (!text) return fail(CoreError::internal(fmt::format("serialize log entry: {}", text.error())));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text->data());
    return create_file_exclusive(lock.log_dir_fd(), entry_file_name(entry.version), {bytes, text->size()});
  });
}

uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace zeth::table
