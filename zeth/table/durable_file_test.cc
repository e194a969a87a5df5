#include "zeth/table/durable_file.h"

#include <fcntl.h>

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

}  // namespace
}  // namespace zeth::table
