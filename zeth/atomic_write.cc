#include "zeth/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "zeth/unique_fd.h"
#include "zeth/write_temporary.h"

namespace zeth {

namespace {

// Linux's own limit on links followed while resolving one path.
constexpr int kMaxSymlinkHops = 40;

std::unexpected<IoError> os_error(int code) { return std::unexpected(IoError::from_errno(code)); }


std::expected<void, IoError> write_all_bytes(int fd, Bytes bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// The behaviour of a plain create-or-truncate and write, kept for the files
// that must not be replaced and for every path the rename cannot serve.
std::expected<void, IoError> write_in_place(const std::string& path, Bytes bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return os_error(errno);
  if (auto written = write_all_bytes(fd.get(), bytes); !written) return written;
  if (fd.close() != 0) return os_error(errno);
  return {};
}

// The directory part of a path, with its final slash ("" for a bare name).
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

struct Target {
  enum class Kind { Missing, Regular, Other };
  Kind kind = Kind::Other;
  std::string path;  // after following symbolic links
  struct stat st {};
};

// Follows symbolic links from `path` to the file they name.
Target resolve(const std::string& path) {
  std::string p = path;
  for (int hop = 0; hop <= kMaxSymlinkHops; ++hop) {
    Target t;
    t.path = p;
    if (::lstat(p.c_str(), &t.st) != 0) {
      t.kind = errno == ENOENT ? Target::Kind::Missing : Target::Kind::Other;
      return t;
    }
    if (S_ISREG(t.st.st_mode)) {
      t.kind = Target::Kind::Regular;
      return t;
    }
    if (!S_ISLNK(t.st.st_mode)) return t;
    std::string link(static_cast<size_t>(t.st.st_size > 0 ? t.st.st_size : 0) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    // A link that changed length since lstat: leave it to the in-place open.
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return Target{};
    link.resize(static_cast<size_t>(n));
    p = link.front() == '/' ? link : directory_of(p) + link;
  }
  return Target{};  // too many links: the in-place open reports ELOOP
}

std::expected<void, IoError> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

// Makes the rename itself durable. Best effort: the new file is in place and
// whole already, and some file systems cannot sync a directory.
void sync_directory(const std::string& directory) {
  UniqueFd dir(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid() && ::fsync(dir.get()) != 0) {
  }
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::string& path, Bytes bytes) {
  const Target target = resolve(path);
  const std::string directory = directory_of(target.path);
  const std::string base = target.path.substr(directory.size());
  const bool replace = target.kind == Target::Kind::Missing ||
                       (target.kind == Target::Kind::Regular &&
                        ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0);
  // A trailing slash or "." names a directory, whatever lstat said.
  if (!replace || base.empty() || base == "." || base == "..") return write_in_place(path, bytes);

  const bool existing = target.kind == Target::Kind::Regular;
  // What writers of this file that died part way left beside it: a disk
  // that they filled would fail this write too.
  remove_dead_temporaries(directory, base);
  // An existing file's copy starts private and gets the file's own bits
  // just before it takes the file's place.
  const mode_t create_mode = existing ? 0600 : 0666;
  auto temp = WriteTemporary::create(directory, base, create_mode);
  if (!temp) {
    // The directory is closed to new files while the file itself may be
    // writable: write it in place as before.
    if (existing && (temp.error() == EACCES || temp.error() == EPERM)) return write_in_place(path, bytes);
    return os_error(temp.error());
  }
  UniqueFd& fd = temp->fd();

  if (auto written = write_all_bytes(fd.get(), bytes); !written) return written;
  if (existing) {
    // Ownership first (changing it may clear set-id bits that fchmod sets);
    // a process that may not give the file away keeps it as its own.
    if (::fchown(fd.get(), target.st.st_uid, target.st.st_gid) != 0) {
    }
    if (::fchmod(fd.get(), target.st.st_mode & 07777) != 0) return os_error(errno);
  }
  if (auto synced = sync_fd(fd.get()); !synced) return synced;
  if (fd.close() != 0) return os_error(errno);
  if (::rename(temp->path().c_str(), target.path.c_str()) != 0) {
    // A file that may be written but not replaced: another user's file in a
    // sticky directory, or a file mounted over (EBUSY).
    if (existing && (errno == EPERM || errno == EACCES || errno == EBUSY)) return write_in_place(path, bytes);
    return os_error(errno);
  }
  temp->keep();
  sync_directory(directory);
  return {};
}

}  // namespace zeth
