#include "zeth/reader/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

namespace zeth::reader {

namespace {

CoreError os_error(int code) { return CoreError::io(IoError::from_errno(code)); }

void close_keeping_errno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

Result<FileMapping> FileMapping::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
  // below like every file that is not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(os_error(errno));
  return adopt(fd);
}

Result<FileMapping> FileMapping::adopt(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    close_keeping_errno(fd);
    return fail(os_error(code));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(CoreError::io(IoError::other(S_ISDIR(st.st_mode) ? "is a directory, not a regular file"
                                                                  : "not a regular file")));
  }
  const auto length = static_cast<uint64_t>(st.st_size);
  if (st.st_size < 0 || length > static_cast<uint64_t>(PTRDIFF_MAX)) {
    ::close(fd);
    return fail(CoreError::io(
        IoError::other(fmt::format("file of {} bytes does not fit the address space", st.st_size))));
  }
  if (length == 0) return FileMapping(fd, nullptr, 0);
  void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) {
    const int code = errno;
    close_keeping_errno(fd);
    return fail(os_error(code));
  }
  return FileMapping(fd, addr, static_cast<size_t>(length));
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : fd_(other.fd_), addr_(other.addr_), size_(other.size_) {
  other.fd_ = -1;
  other.addr_ = nullptr;
  other.size_ = 0;
}

FileMapping::~FileMapping() {
  if (addr_ != nullptr) ::munmap(addr_, size_);
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zeth::reader
