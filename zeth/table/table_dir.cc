#include "zeth/table/table_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "zeth/guard.h"
#include "zeth/table/os_error.h"
#include "zeth/unique_fd.h"

namespace zeth::table {

namespace {

Status create_directories(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(os_error(ec.value()));
  // Whatever the library reports for a path that exists, a directory must
  // stand there now.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
  return {};
}

// The whole contents of the regular file `name` in `dir`.
Result<std::string> read_file_at(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fail(os_error(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io(IoError::other("not a regular file")));
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

Result<VornTable> open(std::string root) {
  return guard([&]() -> Result<VornTable> {
    VornTable table{std::move(root)};
    ZETH_TRY(create_directories(log_dir(table)));
    ZETH_TRY(create_directories(data_dir(table)));
    return table;
  });
}

std::string under_root(const VornTable& table, std::string_view relative) {
  return (std::filesystem::path(table.root) / std::filesystem::path(relative)).string();
}

std::string log_dir(const VornTable& table) { return under_root(table, kLogDirName); }
std::string data_dir(const VornTable& table) { return under_root(table, kDataDirName); }

std::string entry_file_name(uint64_t version) { return fmt::format("{:08}.json", version); }
std::string data_file_name(uint64_t version) { return fmt::format("part-{:04}.vorn", version); }
std::string data_relative_path(uint64_t version) {
  return fmt::format("{}/{}", kDataDirName, data_file_name(version));
}

bool is_entry_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

Result<uint64_t> next_version_after(uint64_t version) {
  if (version == UINT64_MAX) {
    return fail(CoreError::invalid_file(fmt::format("log version {} has no successor", version)));
  }
  return version + 1;
}

Result<std::vector<EntryFile>> read_entry_files(const VornTable& table) {
  return guard([&]() -> Result<std::vector<EntryFile>> {
    const std::string dir_path = log_dir(table);
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
      if (errno == ENOENT) return std::vector<EntryFile>{};
      return fail(os_error(errno));
    }
    // fdopendir takes over a descriptor of its own; keep `dir` for openat.
    UniqueFd listing_fd(::dup(dir.get()));
    if (!listing_fd.valid()) return fail(os_error(errno));
    DIR* listing = ::fdopendir(listing_fd.get());
    if (listing == nullptr) return fail(os_error(errno));
    listing_fd.release();
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(listing);
      if (d == nullptr) {
        const int code = errno;
        ::closedir(listing);
        if (code != 0) return fail(os_error(code));
        break;
      }
      if (is_entry_name(d->d_name)) names.emplace_back(d->d_name);
    }
    // std::string compares through char_traits<char>, byte by byte as
    // unsigned values, so a name that is a prefix of another sorts first.
    std::sort(names.begin(), names.end());
    std::vector<EntryFile> files;
    files.reserve(names.size());
    for (auto& name : names) {
      ZETH_ASSIGN_OR_RETURN(auto text, read_file_at(dir.get(), name));
      files.push_back({(std::filesystem::path(dir_path) / name).string(), std::move(text)});
    }
    return files;
  });
}

}  // namespace zeth::table
