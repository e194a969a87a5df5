// The versions a log holds. Writers number each entry from the last one
// under the writer lock and never remove one, so a log holds versions 0, 1,
// 2, ... without a gap, each in the file named for it. A log that breaks
// this was damaged (an entry edited, copied or deleted): read as it stands
// it would be a shorter table, or one whose readers and writers disagree
// about where it ends. Every operation that reads the log refuses it until
// the file is mended, as it refuses an entry that does not parse.
//
// Versions start at 0, so a log whose first entry is missing has a gap
// before its second. Only the last entry can be missing unnoticed: the log
// then reads as it did before that entry's commit, which is also what a
// writer killed before its commit leaves.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "zeth/error.h"

namespace zeth::table {

// Checks the entry of version `version` read from the file `path` (the log
// directory joined with its name), which follows, in file-name order, an
// entry of version `previous` (none for the first file). Its name must hold
// `version` (entry_name_number) and `version` must be `previous` + 1, or 0
// for the first. Otherwise InvalidFile "bad log entry {path}: {}" with:
//   "its name says version {}, but it holds version {}"
//   "its name holds no version number; it holds version {}"
//   "version {} is missing before it" / "versions {} to {} are missing
//   before it"
//   "version {} is in the log twice" / "version {} comes after version {}"
Status check_entry_version(std::string_view path, uint64_t version, std::optional<uint64_t> previous);

}  // namespace zeth::table
