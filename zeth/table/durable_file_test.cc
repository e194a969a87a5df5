#include "zeth/table/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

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

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class DurableFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_TRUE(zeth::testing::fails_with(create_file_exclusive(dir_.get(), "00000000.json", bytes_of("{}")),
                                        ErrorKind::Io, "io error: 00000000.json already exists"));
  EXPECT_EQ(read_text(tmp_ / "00000000.json"), "{\"a\":1}");
  EXPECT_EQ(names_in(tmp_.path()), std::vector<std::string>{"00000000.json"});
}

TEST_F(DurableFileTest, FailedWritesLeaveNoTemporaryFile) {
  // The final name is a non-empty directory: rename and link both fail.
  std::filesystem::create_directories(tmp_ / "busy/inner");
  EXPECT_FALSE(write_file_replacing(dir_.get(), "busy", bytes_of("x")));
  std::filesystem::create_directories(tmp_ / "taken.json");
  EXPECT_FALSE(create_file_exclusive(dir_.get(), "taken.json", bytes_of("x")));
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"busy", "taken.json"}));
}

std::vector<WriteStep> g_steps;
void record_step(WriteStep step, std::string_view) { g_steps.push_back(step); }

TEST_F(DurableFileTest, StepsAreReachedInOrder) {
  g_steps.clear();
  testing::set_write_step_hook(record_step);
  ASSERT_TRUE(create_file_exclusive(dir_.get(), "x.json", bytes_of("{}")));
  testing::set_write_step_hook(nullptr);
  EXPECT_EQ(g_steps, (std::vector<WriteStep>{WriteStep::TempHalfWritten, WriteStep::TempWritten,
                                             WriteStep::TempSynced, WriteStep::Published, WriteStep::DirSynced}));
}

std::string g_watched_dir;
std::string g_temp_seen;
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
    const bool probed = static_cast<bool>(write_file_replacing(dir_.get(), "probe", bytes_of("p")));
    testing::set_write_step_hook(nullptr);
    ASSERT_TRUE(probed);
    const std::string prefix = fmt::format(".probe.tmp-{}-", ::getpid());
    ASSERT_TRUE(g_temp_seen.starts_with(prefix)) << g_temp_seen;
    const uint64_t n = std::stoull(g_temp_seen.substr(prefix.size()));
    std::vector<std::string> stale;
    for (uint64_t k = 1; k <= 3; ++k) {
      stale.push_back(fmt::format(".{}.tmp-{}-{}", name, ::getpid(), n + k));
      write_text(tmp_ / stale.back(), "stale");
    }
    ASSERT_TRUE(write(dir_.get(), name, bytes_of("new"))) << name;
    EXPECT_EQ(read_text(tmp_ / name), "new") << name;
    for (const auto& s : stale) EXPECT_EQ(read_text(tmp_ / s), "stale") << s;
  }
}

}  // namespace
}  // namespace zeth::table
