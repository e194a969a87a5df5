// Arbitrary bytes as a log: records separated by the byte 0x1e, each an
// entry text, with its file name and the byte 0x1f in front when it has one
// (a record without a name gets the name the system gives its place: the
// i-th parsed record "{:08}.json" of i). Unparsable records are left out and
// the rest taken in file-name order, as read_log takes them.
//
// The log check either refuses the log, naming the entry ("bad log entry
// {path}: ..."), or accepts it: then the versions are 0, 1, 2, ... in order
// and replaying the log applies every entry, as a replay without a target
// does. Replay at every entry's version, accepted or not, must keep its
// invariants (live files distinct and each with its manifest), and planning
// every live file onto the current schema returns a plan of one entry per
// field or an error, never crashes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeth/table/file_plan.h"
#include "zeth/table/log_entry.h"
#include "zeth/table/log_sequence.h"
#include "zeth/table/replay.h"
#include "zeth/table/table_dir.h"

namespace {

void check(const zeth::table::TableState& state) {
  const std::set<std::string> distinct(state.live_files.begin(), state.live_files.end());
  if (distinct.size() != state.live_files.size() || state.manifests.size() != state.live_files.size()) std::abort();
  for (const auto& path : state.live_files) {
    auto it = state.manifests.find(path);
    if (it == state.manifests.end() || it->second.path != path) std::abort();
  }
  const zeth::TableSchema* target = zeth::table::current_schema(state);
  if (target == nullptr) return;
  for (const zeth::FileManifest* file : state.live_manifests()) {
    const zeth::TableSchema* stamped = state.stamped_schema(*file);
    auto plan = zeth::table::resolve_file_plan(*target, stamped, {}, file->row_count);
    if (plan && plan->entries.size() != target->fields.size()) std::abort();
  }
}

// Whether the log check accepts the entries (in file-name order) under
// their names; a refusal must name the entry it stopped at.
bool accepted(const std::vector<std::pair<std::string, zeth::LogEntry>>& log) {
  std::optional<uint64_t> previous;
  for (const auto& [name, entry] : log) {
    const auto checked = zeth::table::check_entry_version(name, entry.version, previous);
    if (!checked) {
      const zeth::CoreError& e = checked.error();
      if (e.kind() != zeth::ErrorKind::InvalidFile || !e.detail().starts_with("bad log entry " + name + ": ")) {
        std::abort();
      }
      return false;
    }
    previous = entry.version;
  }
  return true;
}

// What a replay that stops early would lose.
bool same_replay(const zeth::table::TableState& a, const zeth::table::TableState& b) {
  std::vector<uint32_t> ids_a, ids_b;
  for (const auto& [id, schema] : a.schemas) ids_a.push_back(id);
  for (const auto& [id, schema] : b.schemas) ids_b.push_back(id);
  return a.live_files == b.live_files && a.total_rows == b.total_rows && a.timestamp_ms == b.timestamp_ms &&
         ids_a == ids_b && a.first_schema_id == b.first_schema_id && a.meta.has_value() == b.meta.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string, zeth::LogEntry>> log;
  size_t start = 0;
  while (start <= input.size() && log.size() < 64) {
    const size_t end = std::min(input.find('\x1e', start), input.size());
    std::string_view record = input.substr(start, end - start);
    std::string name = zeth::table::entry_file_name(log.size());
    if (const size_t mark = record.find('\x1f'); mark != std::string_view::npos) {
      name = record.substr(0, mark);
      record.remove_prefix(mark + 1);
    }
    if (auto entry = zeth::parse_log_entry(record)) log.emplace_back(std::move(name), std::move(*entry));
    start = end + 1;
  }
  std::sort(log.begin(), log.end(),
            [](const auto& a, const auto& b) { return zeth::table::entry_name_less(a.first, b.first); });
  std::vector<zeth::LogEntry> entries;
  for (auto& [name, entry] : log) entries.push_back(entry);

  const zeth::table::TableState whole = zeth::table::replay_all(entries);
  check(whole);
  if (accepted(log)) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].version != i) std::abort();
    }
    if (!same_replay(whole, zeth::table::replay_log(entries, UINT64_MAX))) std::abort();
  }
  for (const auto& e : entries) check(zeth::table::replay_log(entries, e.version));
  return 0;
}
