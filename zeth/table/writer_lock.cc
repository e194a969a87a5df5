#include "zeth/table/writer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "zeth/table/os_error.h"

namespace zeth::table {

namespace {

// The pauses between attempts on a held lock grow from the first to the
// last: a lock freed soon is taken soon, and a long wait stays cheap while
// `stop` is still asked several times a second.
constexpr long kFirstPauseNs = 1'000'000;
constexpr long kLastPauseNs = 50'000'000;

// The directory itself must not be a link: the data directory's files are
// opened beneath the root without following links, and writes go where
// reads look.
Result<UniqueFd> open_dir(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return fail(os_error_at(path, errno));
  return fd;
}

// Locks the lock file `fd`; its failures are about `path`.
Status lock_blocking(int fd, std::string_view path) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(os_error_at(path, errno));
  }
  return {};
}

Status lock_unless_stopped(int fd, const StopWaiting& stop, std::string_view path) {
  long pause_ns = kFirstPauseNs;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(os_error_at(path, errno));
    if (stop()) return fail(wait_stopped());  // the caller's doing, about no file
    // A signal cuts the pause short; the next attempt and question follow.
    const timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    pause_ns = std::min(pause_ns * 2, kLastPauseNs);
  }
}

}  // namespace

CoreError wait_stopped() { return os_error(EINTR); }

Result<WriterLock> WriterLock::acquire(const VornTable& table, DataDir data, const StopWaiting& stop) {
  ZETH_ASSIGN_OR_RETURN(UniqueFd log, open_dir(log_dir(table)));
  auto data_fd = open_dir(data_dir(table));
  if (!data_fd && data == DataDir::Required) return fail(std::move(data_fd).error());
  const std::string name(kWriterLockName);
  const std::string lock_path = (std::filesystem::path(log_dir(table)) / name).string();
  UniqueFd lock(::openat(log.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!lock.valid()) return fail(os_error_at(lock_path, errno));
  ZETH_TRY(stop ? lock_unless_stopped(lock.get(), stop, lock_path) : lock_blocking(lock.get(), lock_path));
  return WriterLock(table, std::move(log), data_fd ? std::move(*data_fd) : UniqueFd(), std::move(lock));
}

}  // namespace zeth::table
