// The table directory: a root holding the log directory "_vorn_log" (one
// JSON entry per committed version, "{:08}.json") and the data directory
// "data" (the appended buffers, "part-{:04}.vorn", named in the log as
// "data/{}").
//
// The handle keeps the root exactly as the caller gave it and nothing else:
// every operation reads the directory afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeth/error.h"

namespace zeth::table {

inline constexpr std::string_view kLogDirName = "_vorn_log";
inline constexpr std::string_view kDataDirName = "data";

struct VornTable {
  std::string root;
};

// What an empty table root is refused with, here and by the callers that
// check it first.
inline constexpr std::string_view kEmptyRootText = "table path is empty";

// Creates root/"_vorn_log" and root/"data" with every missing parent (mode
// 0o777 before the umask; existing directories are accepted). Io on failure,
// about the path it concerns (the root itself when it is not a directory);
// what was created stays. An empty root is refused (Io kEmptyRootText) and
// nothing is created.
Result<VornTable> open(std::string root);

std::string log_dir(const VornTable& table);
std::string data_dir(const VornTable& table);
// `relative` joined to the root.
std::string under_root(const VornTable& table, std::string_view relative);

// "00000042.json": the version zero-padded to at least 8 digits.
std::string entry_file_name(uint64_t version);
// "part-0042.vorn": the version zero-padded to at least 4 digits.
std::string data_file_name(uint64_t version);
// "data/part-0042.vorn", the path the log stores.
std::string data_relative_path(uint64_t version);

// Whether a name in the log directory is an entry: its extension (after the
// last dot) is exactly "json" and at least one character precedes the dot.
// Temporary files of a commit in progress never match.
bool is_entry_name(std::string_view name);

// The order of entries in the log: names of decimal digits and ".json" by
// the number they hold (of any length; names of one number, such as
// "42.json" and "00000042.json", by their bytes), so that version
// 100,000,000 follows 99,999,999; then every other entry name by its bytes.
// With the names the system writes this is version order.
bool entry_name_less(std::string_view a, std::string_view b);

// The number an entry name of decimal digits and ".json" holds, of any
// length, in decimal without leading zeros ("0" for zero): the number
// entry_name_less orders it by. None for any other name.
std::optional<std::string> entry_name_number(std::string_view name);

// The version that a name the system writes stands for: "{:08}.json" for an
// entry, "part-{:04}.vorn" for a data file. Any other name, one those
// templates never give ("42.json", "part-1.vorn", "part-00042.vorn")
// included, gives none.
std::optional<uint64_t> entry_file_version(std::string_view name);
std::optional<uint64_t> data_file_version(std::string_view name);

// The version after `version`; InvalidFile for 2^64 - 1, which has none.
Result<uint64_t> next_version_after(uint64_t version);

// Every name in the open directory `dir` (".." and "." included), in the
// order the system lists them; Io when it cannot be listed.
Result<std::vector<std::string>> names_in_dir(int dir);

// One entry file as read from the log directory.
struct EntryFile {
  std::string path;  // log directory joined with the name
  std::string text;
};

// Every entry file of the log directory, ordered by entry_name_less. A
// missing log directory (or root) is an empty log; any other failure to open
// or list it, or to read an entry (a directory named like an entry
// included, or anything else that is not a regular file), is Io about the
// path it concerns. Writers may commit meanwhile: a listing whose names are
// not those of versions 0, 1, 2, ... is taken again and cut at its last
// name, so that an entry the first one missed while it saw a later one is
// read; names missing from both are missing on disk.
Result<std::vector<EntryFile>> read_entry_files(const VornTable& table);

namespace testing {
// Called with the entry names of every listing of a log directory, before
// they are ordered; none by default. A test changes them into what a
// listing that ran while writers committed could have seen.
using LogListingHook = void (*)(std::vector<std::string>& names);
void set_log_listing_hook(LogListingHook hook);
}  // namespace testing

}  // namespace zeth::table
