#include "zeth/reader/file_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "zeth/regular_file.h"

namespace zeth::reader {

Result<FileMapping> FileMapping::open(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return fail(CoreError::io(std::move(file.error())));
  const uint64_t length = file->size;
  if (length > static_cast<uint64_t>(PTRDIFF_MAX)) {
    return fail(
        CoreError::io(IoError::other(fmt::format("file of {} bytes does not fit the address space", length))));
  }
  if (length == 0) return FileMapping(file->fd.release(), nullptr, 0);
  void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, file->fd.get(), 0);
  if (addr == MAP_FAILED) return fail(CoreError::io(IoError::from_errno(errno)));
  return FileMapping(file->fd.release(), addr, static_cast<size_t>(length));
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
