/*
 * Checks the durable write helpers on a scratch directory opened as a directory descriptor,
 * against which each write names its file. Replacing writes and exclusive creates are checked for
 * their final contents, and for leaving no temporary after success or failure. The step and fault
 * hooks are used to watch the order of steps and to fail each step in turn. The hooks share global
 * state, so each test installs its hook just before the write and removes it with nullptr right
 * after.
 */
#include "zeth/table/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/table/table_test_util.h"
#include "zeth/unique_fd.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using testing::names_in;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// Views the string's characters as bytes without copying, so the span is valid only while those
// characters are; the callers pass literals.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helpers resolve names against this read-only directory descriptor; if the open fails,
    // ASSERT_TRUE ends SetUp and the test body does not run.
    dir_ = UniqueFd(::open(tmp_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_.valid());
  }
  ScratchDir tmp_;
  UniqueFd dir_;
};

TEST_F(DurableFileTest, ReplacingWriteLeavesOnlyTheFinalFile) {
  ASSERT_TRUE(write_file_replacing(dir_.get(), "part-0000.vorn", bytes_of("first")));
  ASSERT_TRUE(write_file_replacing(dir_.get(), "part-0000.vorn", bytes_of("second")));
  EXPECT_EQ(read_text(tmp_ / "part-0000.vorn"), "second");
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"part-0000.vorn"});
}

TEST_F(DurableFileTest, ExclusiveCreateNeverReplacesAndCleansUp) {
  ASSERT_TRUE(create_file_exclusive(dir_.get(), "00000000.json", bytes_of("{\"a\":1}")));
  // A second create of the same name fails with the system's EEXIST text (os error 17), and the
  // first file keeps its content.
  EXPECT_TRUE(zeth::testing::fails_with(create_file_exclusive(dir_.get(), "00000000.json", bytes_of("{}")),
                                        ErrorKind::Io, "io error: File exists (os error 17)"));
  EXPECT_EQ(read_text(tmp_ / "00000000.json"), "{\"a\":1}");
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"00000000.json"});
}

TEST_F(DurableFileTest, FailedWritesLeaveNoTemporaryFile) {
  // The final name is a non-empty directory: rename and link both fail.
  std::filesystem::create_directories(tmp_ / "busy/inner");
  // A file cannot take the place of a directory, so both calls fail; the listing below shows that
  // the temporaries they wrote were removed.
  EXPECT_FALSE(write_file_replacing(dir_.get(), "busy", bytes_of("x")));
  std::filesystem::create_directories(tmp_ / "taken.json");
  EXPECT_FALSE(create_file_exclusive(dir_.get(), "taken.json", bytes_of("x")));
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"busy", "taken.json"}));
}

std::vector<WriteStep> g_steps;
// Records each step a write reaches and ignores the name; the record is a global that each use
// clears before installing the hook.
void record_step(WriteStep step, std::string_view) { g_steps.push_back(step); }

TEST_F(DurableFileTest, StepsAreReachedInOrder) {
  const std::vector<WriteStep> all = {WriteStep::TempHalfWritten, WriteStep::TempWritten, WriteStep::TempSynced,
                                      WriteStep::Published, WriteStep::DirSynced};
  g_steps.clear();
  testing::set_write_step_hook(record_step);
  ASSERT_TRUE(write_file_replacing(dir_.get(), "part-0000.vorn", bytes_of("x")));
  testing::set_write_step_hook(nullptr);
  EXPECT_EQ(g_steps, all);

  // The exclusive create ends at the link, its commit; the caller flushes.
  g_steps.clear();
  testing::set_write_step_hook(record_step);
  ASSERT_TRUE(create_file_exclusive(dir_.get(), "x.json", bytes_of("{}")));
  EXPECT_EQ(g_steps, std::vector<WriteStep>(all.begin(), all.end() - 1));
  // g_steps is not cleared after the create, so the flush adds the missing DirSynced and the whole
  // list then equals all.
  ASSERT_TRUE(flush_directory(dir_.get(), "x.json"));
  testing::set_write_step_hook(nullptr);
  EXPECT_EQ(g_steps, all);
}

WriteStep g_failing_step;
// Fails only the step held in g_failing_step, with EIO; returning 0 lets every other step go on.
int fail_at_step(WriteStep step, std::string_view) { return step == g_failing_step ? EIO : 0; }

// A failure injected into each operation of a write: the error is the
// system's, no temporary stays, and the final name appears only once the
// file was published.
TEST_F(DurableFileTest, InjectedFailuresAtEveryStep) {
  using Write = Status (*)(int, const std::string&, std::span<const uint8_t>);
  const std::pair<const char*, Write> writers[] = {
      {"part-0000.vorn", write_file_replacing},
      {"00000000.json", create_file_exclusive},
  };
  const WriteStep steps[] = {WriteStep::TempHalfWritten, WriteStep::TempWritten, WriteStep::TempSynced,
                             WriteStep::Published, WriteStep::DirSynced};
  for (const auto& [name, write] : writers) {
    for (const WriteStep step : steps) {
      // A fresh directory for each writer and step, so leftovers from one failed write cannot show
      // up in the next listing.
      ScratchDir tmp;
      UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      g_failing_step = step;
      testing::set_write_fault_hook(fail_at_step);
      Status s = write(dir.get(), name, bytes_of("bytes"));
      // The exclusive create reaches DirSynced only through flush_directory, so the flush runs
      // after a successful write; a failure at any step, in the write or the flush, leaves s
      // failed.
      if (s) s = flush_directory(dir.get(), name);
      testing::set_write_fault_hook(nullptr);
      const int at = static_cast<int>(step);
      EXPECT_TRUE(zeth::testing::fails_with(s, ErrorKind::Io, "io error: Input/output error (os error 5)"))
          << name << " " << at;
      // Only a DirSynced failure comes after the final name was published, so that file stays; at
      // any earlier step the directory is left empty, with no temporary.
      const bool published = step == WriteStep::DirSynced;
      EXPECT_EQ(names_in(tmp.path()), published ? std::vector<std::string>{name} : std::vector<std::string>{})
          << name << " " << at;
    }
  }
}

TEST(DurableFile, TemporaryNames) {
  struct Case {
    const char* name;
    std::optional<std::string_view> target;
  };
  // Accepted names have the form .{target}.tmp-{pid}-{counter}, up to the largest 32-bit pid and
  // 64-bit counter, and the target may itself look like a temporary name. Rejected names lack the
  // dot or a target, miss a number, hold a non-digit or a sign, carry trailing text, or use upper
  // case.
  const Case cases[] = {
      {".00000001.json.tmp-12-0", "00000001.json"},
      {".part-0001.vorn.tmp-4294967295-18446744073709551615", "part-0001.vorn"},
      {".a.tmp-1-2.tmp-3-4", "a.tmp-1-2"},
      {"..tmp-1-2", std::nullopt},
      {".tmp-1-2", std::nullopt},
      {"x.json.tmp-1-2", std::nullopt},
      {".x.json.tmp-1", std::nullopt},
      {".x.json.tmp-1-", std::nullopt},
      {".x.json.tmp--2", std::nullopt},
      {".x.json.tmp-a-2", std::nullopt},
      {".x.json.tmp-1-2b", std::nullopt},
      {".x.json.tmp-+1-2", std::nullopt},
      {".x.json.tmp-1-2.json", std::nullopt},
      {".x.json.TMP-1-2", std::nullopt},
      {"writer.lock", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(temporary_target(c.name), c.target) << c.name;
}

std::string g_watched_dir;
std::string g_temp_seen;
// At TempHalfWritten the temporary is on disk, so the hook keeps a dot-prefixed name from the
// listing; if there are several, the last one listed wins.
void note_temp(WriteStep step, std::string_view) {
  if (step != WriteStep::TempHalfWritten) return;
  for (const auto& n : names_in(g_watched_dir)) {
    if (n.starts_with(".")) g_temp_seen = n;
  }
}

// A writer that died mid-write under this process's pid (pids repeat, in a
// container at every start) left temporaries under the names this process
// picks next: they are passed over and left alone, and the write succeeds.
TEST_F(DurableFileTest, LeftoversUnderTheNextTemporaryNamesArePassedOver) {
  using Write = Status (*)(int, const std::string&, std::span<const uint8_t>);
  const std::pair<const char*, Write> writers[] = {
      {"part-0000.vorn", write_file_replacing},
      {"00000000.json", create_file_exclusive},
  };
  for (const auto& [name, write] : writers) {
    // Learn the counter of the temporary names: ".{name}.tmp-{pid}-{n}".
    g_watched_dir = tmp_.path();
    g_temp_seen.clear();
    testing::set_write_step_hook(note_temp);
    // The probe writes another name, so using its counter assumes that one counter serves every
    // target name of the process.
    const bool probed = static_cast<bool>(write_file_replacing(dir_.get(), "probe", bytes_of("p")));
    testing::set_write_step_hook(nullptr);
    ASSERT_TRUE(probed);
    const std::string prefix = fmt::format(".probe.tmp-{}-", ::getpid());
    ASSERT_TRUE(g_temp_seen.starts_with(prefix)) << g_temp_seen;
    const uint64_t n = std::stoull(g_temp_seen.substr(prefix.size()));
    std::vector<std::string> stale;
    // Plants stale files under the next three temporary names this process would pick for name, as
    // a killed writer with the same pid could have left them.
    for (uint64_t k = 1; k <= 3; ++k) {
      stale.push_back(fmt::format(".{}.tmp-{}-{}", name, ::getpid(), n + k));
      write_text(tmp_ / stale.back(), "stale");
    }
    // The write must pass over the taken names and succeed, leaving every leftover with its stale
    // content.
    ASSERT_TRUE(write(dir_.get(), name, bytes_of("new"))) << name;
    EXPECT_EQ(read_text(tmp_ / name), "new") << name;
    for (const auto& s : stale) EXPECT_EQ(read_text(tmp_ / s), "stale") << s;
  }
}

}  // namespace
}  // namespace zeth::table
