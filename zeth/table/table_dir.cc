#include "zeth/table/table_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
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
  if (ec) return fail(os_error_at(path, ec.value()));
  // Whatever the library reports for a path that exists, a directory must
  // stand there now.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_at(path, errno));
  if (!S_ISDIR(st.st_mode)) return fail(os_error_at(path, ENOTDIR));
  return {};
}

// A root that exists must be a directory; one that is not is named as the
// caller gave it, before anything is created.
Status check_root(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return {};  // missing (created next), or reported when creating
  if (!S_ISDIR(st.st_mode)) return fail(os_error_at(root, ENOTDIR));
  return {};
}

// The whole contents of the regular file `name` in `dir`; errors name no
// path.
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

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits of a name "{digits}.json" without their leading zeros ("" for
// zero), or none for any other name.
std::optional<std::string_view> entry_number(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  std::string_view digits = name.substr(0, name.size() - kSuffix.size());
  if (!all_digits(digits)) return std::nullopt;
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  return digits;
}

// The version of `name` when it is `prefix`, decimal digits and `suffix`
// and the name `format` gives for that version is `name` itself.
std::optional<uint64_t> version_in(std::string_view name, std::string_view prefix, std::string_view suffix,
                                   std::string (*format)(uint64_t)) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!all_digits(digits)) return std::nullopt;
  uint64_t version = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (format(version) != name) return std::nullopt;
  return version;
}

std::atomic<testing::LogListingHook> g_listing_hook{nullptr};

// The entry names in the open log directory `dir`, ordered by
// entry_name_less.
Result<std::vector<std::string>> entry_names(int dir) {
  ZETH_ASSIGN_OR_RETURN(std::vector<std::string> names, names_in_dir(dir));
  std::erase_if(names, [](const std::string& name) { return !is_entry_name(name); });
  if (auto hook = g_listing_hook.load(std::memory_order_relaxed)) hook(names);
  std::sort(names.begin(), names.end(), entry_name_less);
  return names;
}

// Whether `names` (ordered) are those of versions 0, 1, 2, ... one each, as
// in a whole log of the names the system writes.
bool numbered_from_zero(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    const auto number = entry_name_number(names[i]);
    if (!number || *number != fmt::format("{}", i)) return false;
  }
  return true;
}

}  // namespace

Result<VornTable> open(std::string root) {
  return guard([&]() -> Result<VornTable> {
    // An empty root would be the current directory.
    ZETH_RETURN_IF(root.empty(), CoreError::io(IoError::other(std::string(kEmptyRootText))));
    VornTable table{std::move(root)};
    ZETH_TRY(check_root(table.root));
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

std::optional<std::string> entry_name_number(std::string_view name) {
  const auto digits = entry_number(name);
  if (!digits) return std::nullopt;
  return digits->empty() ? std::string("0") : std::string(*digits);
}

bool entry_name_less(std::string_view a, std::string_view b) {
  const auto na = entry_number(a);
  const auto nb = entry_number(b);
  if (na.has_value() != nb.has_value()) return na.has_value();
  // Numbers of any length compare by their count of digits, then digit by
  // digit; equal numbers and unnumbered names by their bytes.
  if (na && *na != *nb) {
    if (na->size() != nb->size()) return na->size() < nb->size();
    return *na < *nb;
  }
  return a < b;
}

std::optional<uint64_t> entry_file_version(std::string_view name) {
  return version_in(name, "", ".json", entry_file_name);
}

std::optional<uint64_t> data_file_version(std::string_view name) {
  return version_in(name, "part-", ".vorn", data_file_name);
}

Result<uint64_t> next_version_after(uint64_t version) {
  if (version == UINT64_MAX) {
    return fail(CoreError::invalid_file(fmt::format("log version {} has no successor", version)));
  }
  return version + 1;
}

Result<std::vector<std::string>> names_in_dir(int dir) {
  // A descriptor of its own for fdopendir, which takes it over, and so that
  // the listing starts at the beginning.
  UniqueFd listing_fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
      return names;
    }
    names.emplace_back(d->d_name);
  }
}

Result<std::vector<EntryFile>> read_entry_files(const VornTable& table) {
  return guard([&]() -> Result<std::vector<EntryFile>> {
    const std::string dir_path = log_dir(table);
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
      if (errno == ENOENT) return std::vector<EntryFile>{};
      return fail(os_error_at(dir_path, errno));
    }
    ZETH_ASSIGN_OR_RETURN(std::vector<std::string> names, naming(entry_names(dir.get()), dir_path));
    if (!numbered_from_zero(names)) {
      // A reader lists the log while writers may commit, and a listing in
      // the directory's own order can miss an entry linked behind the place
      // it has reached while it sees a later one linked ahead of it: a gap
      // that is no damage. Every entry up to the last one listed was linked
      // before this listing ended (writers commit in version order), so a
      // second listing holds them all; cut at that entry, it is the log as
      // it stood when that entry was committed. A gap it still shows is on
      // disk, and read_log refuses it.
      ZETH_ASSIGN_OR_RETURN(std::vector<std::string> again, naming(entry_names(dir.get()), dir_path));
      again.erase(std::upper_bound(again.begin(), again.end(), names.back(), entry_name_less), again.end());
      names = std::move(again);
    }
    std::vector<EntryFile> files;
    files.reserve(names.size());
    for (auto& name : names) {
      std::string path = (std::filesystem::path(dir_path) / name).string();
      ZETH_ASSIGN_OR_RETURN(auto text, naming(read_file_at(dir.get(), name), path));
      files.push_back({std::move(path), std::move(text)});
    }
    return files;
  });
}

namespace testing {
void set_log_listing_hook(LogListingHook hook) { g_listing_hook.store(hook, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace zeth::table
