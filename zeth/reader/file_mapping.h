// A whole file mapped read-only for the length of one call.
#pragma once

#include <cstddef>
#include <string>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::reader {

// Owns an open file descriptor and a read-only shared mapping of the whole
// file; the destructor unmaps, then closes. An empty file is not mapped and
// shows as no bytes. Only regular files are accepted (a FIFO or device has
// no length to map, and opening a FIFO for reading could wait forever).
class FileMapping {
 public:
  // Io with the system's error when the file cannot be opened, measured or
  // mapped, and for anything that is not a regular file.
  static Result<FileMapping> open(const std::string& path);
  // Maps the file open as `fd` (read-only), taking the descriptor over: it is
  // closed on failure too. The same checks as open().
  static Result<FileMapping> adopt(int fd);

  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&&) = delete;
  FileMapping(const FileMapping&) = delete;
  ~FileMapping();

  Bytes bytes() const { return {static_cast<const uint8_t*>(addr_), size_}; }

 private:
  FileMapping(int fd, void* addr, size_t size) : fd_(fd), addr_(addr), size_(size) {}

  int fd_ = -1;
  void* addr_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zeth::reader
