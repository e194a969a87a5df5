// What killed writers leave in a table directory, and its removal by the
// next writer.
//
// A writer killed mid-commit can leave a temporary file (in "_vorn_log" or
// "data") and a data file that its entry never came to name. Under the
// writer lock no other write is under way, so these files are garbage:
// - a temporary file ".{name}.tmp-{pid}-{n}" in "_vorn_log" whose {name} is
//   an entry name "{:08}.json", or in "data" whose {name} is a data file
//   name "part-{:04}.vorn";
// - a data file "part-{:04}.vorn" that no entry names and whose version the
//   log has given to an entry, or that lies below the last entry's version
//   with no entry of its own: no append can commit it any more.
// A data file of a version after the last entry's stays: the next append
// takes that version and writes over it.
#pragma once

#include <span>

#include "zeth/table/log_entry.h"
#include "zeth/table/writer_lock.h"

namespace zeth::table {

// Removes the garbage above, judged against `entries`, the whole log read
// under `lock`. Nothing else is touched: not the lock file, not an entry,
// not a data file whose name ends a path that any entry names, not a name
// of another form, nothing but regular files. Best effort: a directory that
// cannot be listed or a file that cannot be removed is passed over, and the
// write goes on.
void remove_leftovers(const WriterLock& lock, std::span<const LogEntry> entries);

}  // namespace zeth::table
