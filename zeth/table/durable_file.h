// Crash-safe writes into a directory.
//
// A data file is written under a temporary name, flushed to stable storage
// and renamed into place, and the directory is flushed: a crash leaves the
// old file, the new file or an unused temporary, never a partial file under
// the final name.
//
// A log entry is written under a temporary name that does not end in
// ".json" (so no reader takes it for an entry), flushed, then linked to its
// final name, which fails when that name exists: a committed entry is never
// replaced. The link is the commit; the caller flushes the directory after
// it, and reports a failure there as one that came after the commit.
//
// Temporary names are ".{final name}.tmp-{pid}-{n}"; a killed writer may
// leave one behind.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zeth/error.h"

namespace zeth::table {

// Writes `bytes` as `name` in the directory `dir`, replacing a file of that
// name, and flushes the directory. Io on any failure; the temporary file is
// removed on failure. The errors here name no path: the callers know the
// directory's.
Status write_file_replacing(int dir, const std::string& name, std::span<const uint8_t> bytes);

// Creates `name` in `dir` holding `bytes`, or fails without touching an
// existing file of that name: Io EEXIST when it does, Io with the system's
// error otherwise. The temporary file is gone either way.
// On success the file is in place but the directory is not yet flushed:
// call flush_directory.
Status create_file_exclusive(int dir, const std::string& name, std::span<const uint8_t> bytes);

// Flushes the directory `dir` to stable storage after `name` was published
// in it. Io on failure.
Status flush_directory(int dir, std::string_view name);

// The final name a temporary file was made for, when `name` has exactly the
// form of a temporary name; none otherwise.
std::optional<std::string_view> temporary_target(std::string_view name);

// The places where the write path can stop, in the order they are reached.
enum class WriteStep : uint8_t {
  TempHalfWritten,  // half of the bytes are in the temporary file
  TempWritten,
  TempSynced,
  Published,  // renamed or linked under the final name
  DirSynced,
};

namespace testing {
// Called at every step of every write; none by default. A test installs one
// in a child process to stop it at a chosen step.
using WriteStepHook = void (*)(WriteStep step, std::string_view final_name);
void set_write_step_hook(WriteStepHook hook);

// Asked before the operation that would reach `step`; a nonzero errno makes
// that operation fail with it, as if the system had returned it. None by
// default.
using WriteFaultHook = int (*)(WriteStep step, std::string_view final_name);
void set_write_fault_hook(WriteFaultHook hook);
}  // namespace testing

}  // namespace zeth::table
