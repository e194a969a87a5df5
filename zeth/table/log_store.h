// The log: one entry file per committed version in "_vorn_log", read in
// file-name order (by the version a name holds: entry_name_less), written
// once and never replaced.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "zeth/error.h"
#include "zeth/table/log_entry.h"
#include "zeth/table/table_dir.h"
#include "zeth/table/writer_lock.h"

namespace zeth::table {

// Every entry in file-name order. Io when the log directory exists but cannot
// be listed or an entry cannot be read (a missing one is an empty log), about
// the path it concerns; InvalidFile "bad log entry {path}: {message}" for the
// first entry that does not parse, or whose version is not the one its name
// and its place in the log give (check_entry_version: a log holds versions
// 0, 1, 2, ... without a gap). No partial list is returned.
Result<std::vector<LogEntry>> read_log(const VornTable& table);

// The version the next entry gets: the last entry's (in file-name order, not
// the greatest) plus one, 0 for an empty log; InvalidFile when the last
// version is 2^64 - 1.
Result<uint64_t> next_version(std::span<const LogEntry> entries);

// Commits `entry` as the file of its version, under the held writer lock.
// The commit point is the link of the entry under its final name: before it,
// a failure leaves no entry: Internal "serialize log entry: {}" when it
// cannot be written as JSON, Io about the entry's path when the file cannot
// be written, EEXIST when an entry of that version exists (it is never
// replaced). After it, a failure (flushing the log directory) is Io
// "version {} is committed, but {what failed}: {cause}" (of no errno): the
// version is live all the same, and the caller must not take it for a failed
// write.
Status write_log_entry(const WriterLock& lock, const LogEntry& entry);

// Milliseconds since the Unix epoch by the wall clock; 0 before the epoch.
uint64_t now_ms();

}  // namespace zeth::table
