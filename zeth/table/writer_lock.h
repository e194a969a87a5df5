// The writer lock of a table: an exclusive flock on "_vorn_log/writer.lock",
// held by every operation that commits an entry from its reading of the log
// to its commit, so that two writers never pick the same version. Readers
// take no lock: they never see an entry before it is whole.
#pragma once

#include "zeth/error.h"
#include "zeth/table/stop_waiting.h"
#include "zeth/table/table_dir.h"
#include "zeth/unique_fd.h"

namespace zeth::table {

inline constexpr std::string_view kWriterLockName = "writer.lock";

// Whether the writer needs the data directory: an append writes its file
// there; a schema change touches no data file and works without one.
enum class DataDir : uint8_t { Required, IfPresent };

// The error of a wait that `stop` ended: Io "Interrupted system call".
CoreError wait_stopped();

// A held writer lock, with the directories a commit writes into.
class WriterLock {
 public:
  // Waits until the lock is free. Without `stop` the wait blocks; with it the
  // lock is tried again after short pauses, `stop` is asked before each
  // pause, and when it answers true the wait ends with wait_stopped().
  // Io about the path it concerns when the log directory (or a required
  // data directory) cannot be opened, as for a table whose directories were
  // removed, or the lock file cannot be opened or locked. Nothing is written
  // before the lock is held.
  static Result<WriterLock> acquire(const VornTable& table, DataDir data = DataDir::Required,
                                    const StopWaiting& stop = {});

  // The table the lock is held on, for the paths errors name.
  const VornTable& table() const { return table_; }
  int log_dir_fd() const { return log_dir_.get(); }
  // -1 when the data directory was not required and could not be opened.
  int data_dir_fd() const { return data_dir_.get(); }

 private:
  WriterLock(VornTable table, UniqueFd log_dir, UniqueFd data_dir, UniqueFd lock)
      : table_(std::move(table)),
        log_dir_(std::move(log_dir)),
        data_dir_(std::move(data_dir)),
        lock_(std::move(lock)) {}

  VornTable table_;
  UniqueFd log_dir_;
  UniqueFd data_dir_;
  UniqueFd lock_;  // closing it releases the lock
};

}  // namespace zeth::table
