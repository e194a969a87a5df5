#include "zeth/table/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "zeth/table/os_error.h"
#include "zeth/unique_fd.h"

namespace zeth::table {

namespace {

std::atomic<testing::WriteStepHook> g_hook{nullptr};
std::atomic<testing::WriteFaultHook> g_fault{nullptr};

void reached(WriteStep step, std::string_view name) {
  if (auto hook = g_hook.load(std::memory_order_relaxed)) hook(step, name);
}

// The failure a test injects into the operation that reaches `step`.
Status injected(WriteStep step, std::string_view name) {
  if (auto hook = g_fault.load(std::memory_order_relaxed)) {
    if (const int code = hook(step, name)) return fail(os_error(code));
  }
  return {};
}

constexpr std::string_view kTempMarker = ".tmp-";

Status write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

Status sync(int fd) {
  if (::fsync(fd) != 0) return fail(os_error(errno));
  return {};
}

// A name unique to this process and call; it never ends in ".json" and
// starts with a dot so that listings of the data directory pass it by.
std::string temp_name(const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  return fmt::format(".{}{}{}-{}", name, kTempMarker, ::getpid(), counter.fetch_add(1));
}

// Removes the temporary file unless disarmed.
class TempFile {
 public:
  TempFile(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (armed_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  const std::string& name() const { return name_; }
  void disarm() { armed_ = false; }

 private:
  int dir_;
  std::string name_;
  bool armed_ = true;
};

// Creates a temporary file for `final_name` and returns its descriptor and
// name. Pids repeat (in a container, at every start), so a process that died
// mid-write may have left a file under the name this one picks first: such a
// name is passed over for the next one, and the leftover is never removed
// here, since it is not this call's.
Result<UniqueFd> create_temp(int dir, const std::string& final_name, std::string& temp) {
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temp = temp_name(final_name);
    UniqueFd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.valid()) return fd;
    if (errno != EEXIST) return fail(os_error(errno));
  }
  return fail(os_error(EEXIST));
}

// Writes, flushes and closes the temporary file.
Status write_temp(UniqueFd fd, const std::string& final_name, std::span<const uint8_t> bytes) {
  const size_t half = bytes.size() / 2;
  ZETH_TRY(injected(WriteStep::TempHalfWritten, final_name));
  ZETH_TRY(write_all(fd.get(), bytes.first(half)));
  reached(WriteStep::TempHalfWritten, final_name);
  ZETH_TRY(injected(WriteStep::TempWritten, final_name));
  ZETH_TRY(write_all(fd.get(), bytes.subspan(half)));
  reached(WriteStep::TempWritten, final_name);
  ZETH_TRY(injected(WriteStep::TempSynced, final_name));
  ZETH_TRY(sync(fd.get()));
  reached(WriteStep::TempSynced, final_name);
  if (::close(fd.release()) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

Status write_file_replacing(int dir, const std::string& name, std::span<const uint8_t> bytes) {
  std::string temp;
  ZETH_ASSIGN_OR_RETURN(UniqueFd fd, create_temp(dir, name, temp));
  TempFile tmp(dir, std::move(temp));
  ZETH_TRY(write_temp(std::move(fd), name, bytes));
  ZETH_TRY(injected(WriteStep::Published, name));
  if (::renameat(dir, tmp.name().c_str(), dir, name.c_str()) != 0) return fail(os_error(errno));
  tmp.disarm();
  reached(WriteStep::Published, name);
  return flush_directory(dir, name);
}

Status create_file_exclusive(int dir, const std::string& name, std::span<const uint8_t> bytes) {
  std::string temp;
  ZETH_ASSIGN_OR_RETURN(UniqueFd fd, create_temp(dir, name, temp));
  TempFile tmp(dir, std::move(temp));
  ZETH_TRY(write_temp(std::move(fd), name, bytes));
  ZETH_TRY(injected(WriteStep::Published, name));
  // link() never replaces its target: the exclusive create of the final name.
  if (::linkat(dir, tmp.name().c_str(), dir, name.c_str(), 0) != 0) {
    return fail(os_error(errno));
  }
  reached(WriteStep::Published, name);
  ::unlinkat(dir, tmp.name().c_str(), 0);
  tmp.disarm();
  return {};
}

Status flush_directory(int dir, std::string_view name) {
  ZETH_TRY(injected(WriteStep::DirSynced, name));
  ZETH_TRY(sync(dir));
  reached(WriteStep::DirSynced, name);
  return {};
}

std::optional<std::string_view> temporary_target(std::string_view name) {
  // ".{target}.tmp-{pid}-{n}", pid and n in decimal.
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!name.starts_with('.')) return std::nullopt;
  const size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !digits(name.substr(dash + 1))) return std::nullopt;
  const size_t marker = name.rfind(kTempMarker, dash);
  if (marker == std::string_view::npos || marker < 2) return std::nullopt;
  const size_t pid_at = marker + kTempMarker.size();
  if (pid_at > dash || !digits(name.substr(pid_at, dash - pid_at))) return std::nullopt;
  return name.substr(1, marker - 1);
}

namespace testing {
void set_write_step_hook(WriteStepHook hook) { g_hook.store(hook, std::memory_order_relaxed); }
void set_write_fault_hook(WriteFaultHook hook) { g_fault.store(hook, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace zeth::table
