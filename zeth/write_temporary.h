// The temporary file of a whole-file replacement (atomic_write.h): written
// beside the file it replaces, as ".{name}.{16 hex digits}.tmp", then renamed
// over it.
//
// Its writer holds an exclusive flock on it from its creation until it has
// been renamed into place or removed. A temporary that nobody holds is what a
// writer left when it died part way (a killed process, a crash), and the
// next replacement of the same file removes it: a temporary in progress is
// never touched, nor any other name. On a file system without flock no
// temporary is removed.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "zeth/unique_fd.h"

namespace zeth {

// Whether `name` (a directory entry) has the form of a temporary made for
// replacing the file `base` of the same directory.
bool is_temporary_of(std::string_view name, std::string_view base);

// Removes from `directory` ("" for the current one, else ending in '/') the
// temporaries of `base` that no writer holds: regular files only, each
// locked without waiting before it is removed. Best effort: what cannot be
// listed, opened, locked or removed is passed over.
void remove_dead_temporaries(const std::string& directory, const std::string& base);

// A new temporary for `base` in `directory`, created with `mode` and held
// (locked) until this object goes; removed then unless kept.
class WriteTemporary {
 public:
  // The errno of the create that failed: EEXIST only after many names were
  // taken, EACCES or EPERM where the directory takes no new file.
  static std::expected<WriteTemporary, int> create(const std::string& directory, const std::string& base,
                                                   mode_t mode);

  WriteTemporary(WriteTemporary&& o) noexcept
      : path_(std::exchange(o.path_, {})), fd_(std::move(o.fd_)), lock_(std::move(o.lock_)) {}
  WriteTemporary& operator=(WriteTemporary&&) = delete;
  WriteTemporary(const WriteTemporary&) = delete;
  WriteTemporary& operator=(const WriteTemporary&) = delete;
  ~WriteTemporary();

  const std::string& path() const { return path_; }
  // The descriptor to write through. Closing it keeps the lock, which a
  // second descriptor of the same open file holds until this object goes.
  UniqueFd& fd() { return fd_; }
  // Renamed into place: nothing to remove.
  void keep() { path_.clear(); }

 private:
  WriteTemporary(std::string path, UniqueFd fd, UniqueFd lock)
      : path_(std::move(path)), fd_(std::move(fd)), lock_(std::move(lock)) {}

  std::string path_;
  UniqueFd fd_;
  UniqueFd lock_;
};

}  // namespace zeth
