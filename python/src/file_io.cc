#include "python/src/file_io.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace daderuvevedu {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closing reports write-back errors on some file systems.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::unexpected<zeth::IoError> os_error() { return std::unexpected(zeth::IoError::from_errno(errno)); }

}  // namespace

std::expected<std::vector<uint8_t>, zeth::IoError> read_whole_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return os_error();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error();
  // The size is a hint (the file may change while it is read): read until
  // the end, into the space it promises first, then in chunks.
  std::vector<uint8_t> out(S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  size_t have = 0;
  uint8_t chunk[1 << 16];
  for (;;) {
    const bool into_out = have < out.size();
    ssize_t n = into_out ? ::read(fd.get(), out.data() + have, out.size() - have)
                         : ::read(fd.get(), chunk, sizeof(chunk));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (n == 0) break;
    if (!into_out) out.insert(out.end(), chunk, chunk + n);
    have += static_cast<size_t>(n);
  }
  out.resize(have);
  return out;
}

std::expected<void, zeth::IoError> write_whole_file(const std::string& path, zeth::Bytes bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return os_error();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    done += static_cast<size_t>(n);
  }
  if (fd.close() != 0) return os_error();
  return {};
}

}  // namespace daderuvevedu
