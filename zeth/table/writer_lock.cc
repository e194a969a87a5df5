#include "zeth/table/writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "zeth/table/os_error.h"

namespace zeth::table {

namespace {

// The directory itself must not be a link: the data directory's files are
// opened beneath the root without following links, and writes go where
// reads look.
Result<UniqueFd> open_dir(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return fail(os_error(errno));
  return fd;
}

}  // namespace

Result<WriterLock> WriterLock::acquire(const VornTable& table) {
  ZETH_ASSIGN_OR_RETURN(UniqueFd log, open_dir(log_dir(table)));
  ZETH_ASSIGN_OR_RETURN(UniqueFd data, open_dir(data_dir(table)));
  const std::string name(kWriterLockName);
  UniqueFd lock(::openat(log.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!lock.valid()) return fail(os_error(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return WriterLock(std::move(log), std::move(data), std::move(lock));
}

}  // namespace zeth::table
