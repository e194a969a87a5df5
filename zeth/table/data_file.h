// Opening a data file named by the log. Paths from the log are untrusted:
// they are resolved beneath the table root, one component at a time, never
// following a link, never climbing with "..", and only a regular file is
// mapped.
#pragma once

#include <string>
#include <string_view>

#include "zeth/atlas/atlas.h"
#include "zeth/error.h"
#include "zeth/reader/file_mapping.h"
#include "zeth/unique_fd.h"

namespace zeth::table {

// InvalidFile "data file path {:?} does not stay beneath the table root" for
// an empty, absolute or NUL-holding path and for one with an empty, "." or
// ".." component; Io when a component is missing, is a link or cannot be
// opened. Io errors, here and below, are about the root joined with
// `relative`.
Result<UniqueFd> open_beneath(const std::string& root, std::string_view relative);

// The whole data file, mapped read-only (Io for anything but a regular file).
Result<reader::FileMapping> map_data_file(const std::string& root, std::string_view relative);

// The footer of a data file, read through a mapping that is gone when this
// returns.
Result<Atlas> read_data_file_footer(const std::string& root, std::string_view relative);

}  // namespace zeth::table
