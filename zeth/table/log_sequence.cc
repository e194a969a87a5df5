/*
 * Checks a log entry's version against its file name and against the version of the entry before
 * it. Each mismatch becomes an invalid-file error naming the path, and the name check runs first.
 */
#include "zeth/table/log_sequence.h"

#include <fmt/format.h>

#include "zeth/table/table_dir.h"

namespace zeth::table {

namespace {

CoreError bad_entry(std::string_view path, std::string_view why) {
  return CoreError::invalid_file(fmt::format("bad log entry {}: {}", path, why));
}

// Its name against its version.
Status check_name(std::string_view path, uint64_t version) {
  // With no slash, npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = path.substr(path.find_last_of('/') + 1);
  const auto number = entry_name_number(name);
  if (!number) {
    return fail(bad_entry(path, fmt::format("its name holds no version number; it holds version {}", version)));
  }
  // The name's number is compared as text against the decimal form of version.
  if (*number != fmt::format("{}", version)) {
    return fail(bad_entry(path, fmt::format("its name says version {}, but it holds version {}", *number, version)));
  }
  return {};
}

// Its version against the one before it.
Status check_place(std::string_view path, uint64_t version, std::optional<uint64_t> previous) {
  if (previous && version == *previous) {
    return fail(bad_entry(path, fmt::format("version {} is in the log twice", version)));
  }
  if (previous && version < *previous) {
    return fail(bad_entry(path, fmt::format("version {} comes after version {}", version, *previous)));
  }
  // `previous` is below `version` here, so it has a successor.
  const uint64_t expected = previous ? *previous + 1 : 0;
  if (version == expected) return {};
  // With previous 4, version 6 reports "version 5 is missing"; version 9 reports "versions 5 to 8
  // are missing".
  if (version - 1 == expected) {
    return fail(bad_entry(path, fmt::format("version {} is missing before it", expected)));
  }
  return fail(bad_entry(path, fmt::format("versions {} to {} are missing before it", expected, version - 1)));
}

}  // namespace

Status check_entry_version(std::string_view path, uint64_t version, std::optional<uint64_t> previous) {
  ZETH_TRY(check_name(path, version));
  return check_place(path, version, previous);
}

}  // namespace zeth::table
