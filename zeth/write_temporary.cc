#include "zeth/write_temporary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

namespace zeth {

namespace {

// Tries at a fresh temporary name before giving up on EEXIST.
constexpr int kMaxNameTries = 64;
// Keeps ".<name>.<16 hex digits>.tmp" within a file-name component.
constexpr size_t kMaxNameStem = 200;
constexpr size_t kHexDigits = 16;
constexpr std::string_view kSuffix = ".tmp";

std::string_view stem_of(std::string_view base) { return base.substr(0, kMaxNameStem); }

// A name that no other writer picks at the same time: the process id, a
// per-process counter and the clock; O_EXCL settles any clash that is left.
std::string temporary_name(std::string_view base) {
  static std::atomic<uint64_t> counter{0};
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t x = now ^ (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return fmt::format(".{}.{:016x}{}", stem_of(base), x, kSuffix);
}

// The lock a writer holds while its temporary exists. EINTR is tried again:
// a remover holds the lock only for as long as its checks and unlink take.
// Any other failure (a file system without flock) leaves it unlocked, which
// no remover mistakes for dead: removers need the lock too.
void lock_for_writing(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Removes `name` when it is a regular file that nobody holds and still the
// one that was locked (no rename put another file under the name meanwhile).
void remove_if_dead(int dir, const char* name) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return;
  struct stat held;
  if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // a live writer's, or no flock here
  struct stat named;
  if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return;
  ::unlinkat(dir, name, 0);
}  // closing `fd` releases the lock

}  // namespace

bool is_temporary_of(std::string_view name, std::string_view base) {
  const std::string_view stem = stem_of(base);
  if (stem.empty() || name.size() != 1 + stem.size() + 1 + kHexDigits + kSuffix.size()) return false;
  if (name[0] != '.' || name.substr(1, stem.size()) != stem || name[1 + stem.size()] != '.') return false;
  if (!name.ends_with(kSuffix)) return false;
  for (char c : name.substr(2 + stem.size(), kHexDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void remove_dead_temporaries(const std::string& directory, const std::string& base) {
  UniqueFd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  // fdopendir takes over a descriptor of its own; `dir` stays for *at calls.
  UniqueFd listing_fd(::dup(dir.get()));
  if (!listing_fd.valid()) return;
  DIR* listing = ::fdopendir(listing_fd.get());
  if (listing == nullptr) return;
  listing_fd.release();
  while (const dirent* d = ::readdir(listing)) {
    if (is_temporary_of(d->d_name, base)) remove_if_dead(dir.get(), d->d_name);
  }
  ::closedir(listing);
}

std::expected<WriteTemporary, int> WriteTemporary::create(const std::string& directory, const std::string& base,
                                                          mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string path = directory + temporary_name(base);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid()) {
      if (errno == EEXIST && attempt + 1 < kMaxNameTries) continue;
      return std::unexpected(errno);
    }
    lock_for_writing(fd.get());
    // Between the create and the lock, another writer's remover may have
    // taken the new file for a dead one and removed it: start again.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
      const int code = errno;
      ::unlink(path.c_str());
      return std::unexpected(code);
    }
    if (st.st_nlink == 0) {
      if (attempt + 1 < kMaxNameTries) continue;
      return std::unexpected(EEXIST);
    }
    // The lock belongs to the open file, so this second descriptor keeps it
    // after the first is closed to check the write.
    UniqueFd lock(::dup(fd.get()));
    if (!lock.valid()) {
      const int code = errno;
      ::unlink(path.c_str());
      return std::unexpected(code);
    }
    return WriteTemporary(std::move(path), std::move(fd), std::move(lock));
  }
}

WriteTemporary::~WriteTemporary() {
  // Removed while still locked, so no remover sees it unheld.
  if (!path_.empty()) {
    const int saved = errno;
    ::unlink(path_.c_str());
    errno = saved;
  }
}

}  // namespace zeth
