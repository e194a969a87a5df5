// The writer lock of a table: an exclusive flock on "_vorn_log/writer.lock",
// held by every operation that commits an entry from its reading of the log
// to its commit, so that two writers never pick the same version. Readers
// take no lock: they never see an entry before it is whole.
#pragma once

#include "zeth/error.h"
#include "zeth/table/table_dir.h"
#include "zeth/unique_fd.h"

namespace zeth::table {

inline constexpr std::string_view kWriterLockName = "writer.lock";

// A held writer lock, with the two directories a commit writes into.
class WriterLock {
 public:
  // Blocks until the lock is free. Io when the log or data directory cannot
  // be opened (a table whose directories were removed) or the lock fails.
  static Result<WriterLock> acquire(const VornTable& table);

  int log_dir_fd() const { return log_dir_.get(); }
  int data_dir_fd() const { return data_dir_.get(); }

 private:
  WriterLock(UniqueFd log_dir, UniqueFd data_dir, UniqueFd lock)
      : log_dir_(std::move(log_dir)), data_dir_(std::move(data_dir)), lock_(std::move(lock)) {}

  UniqueFd log_dir_;
  UniqueFd data_dir_;
  UniqueFd lock_;  // closing it releases the lock
};

}  // namespace zeth::table
