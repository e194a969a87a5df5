#include "zeth/table/writer_lock.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "zeth/table/append.h"
#include "zeth/table/evolution.h"
#include "zeth/table/table_queries.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using testing::kSchemaV;
using testing::kSchemaVW;
using testing::make_buffer;
using testing::names_in;
using testing::ScratchDir;


struct Writer {
  const char* name;
  std::function<Result<uint64_t>(const VornTable&, const StopWaiting&)> write;
};

std::vector<Writer> writers(const std::vector<uint8_t>& rows) {
  return {
      {"append", [&rows](const VornTable& t, const StopWaiting& s) { return append(t, rows, s); }},
      {"schema change", [](const VornTable& t, const StopWaiting& s) { return evolve_schema(t, kSchemaVW, s); }},
      {"schema change with options",
       [](const VornTable& t, const StopWaiting& s) { return evolve_schema_with_options(t, kSchemaVW, {}, s); }},
  };
}

// While another writer holds the lock, the wait asks whether to stop between
// attempts; told to, it ends with nothing written. A free lock is taken
// without asking.
TEST(WriterLock, AWaitEndsWhenToldToStopAndWritesNothing) {
  const auto rows = make_buffer({{"v", {1, 2}}});
  for (const Writer& w : writers(rows)) {
    ScratchDir tmp;
    const VornTable table = *open(tmp / "t");
    ASSERT_TRUE(evolve_schema(table, kSchemaV));
    const auto log_before = names_in(log_dir(table));
    int asked = 0;
    const StopWaiting stop_on_third = [&asked] { return ++asked == 3; };
    {
      auto held = WriterLock::acquire(table);  // another writer, mid-commit
      ASSERT_TRUE(held);
      EXPECT_TRUE(zeth::testing::fails_with(w.write(table, stop_on_third), ErrorKind::Io,
                                            "io error: Interrupted system call (os error 4)"))
          << w.name;
      EXPECT_EQ(asked, 3) << w.name;
    }
    EXPECT_EQ(names_in(log_dir(table)), log_before) << w.name;
    EXPECT_EQ(names_in(data_dir(table)), std::vector<std::string>{}) << w.name;

    asked = 0;
    EXPECT_EQ(testing::value_of(w.write(table, stop_on_third)), 1u) << w.name;
    EXPECT_EQ(asked, 0) << w.name;
  }
}

// A schema change touches no data file and needs no data directory, nor
// looks through a link standing in its place; an append needs it.
TEST(WriterLock, ASchemaChangeNeedsNoDataDirectory) {
  struct Case {
    const char* name;
    std::function<void(const std::string& data, const std::string& elsewhere)> make;
    const char* append_error;  // about the data directory
  };
  const Case cases[] = {
      {"missing", [](const std::string&, const std::string&) {},
       "No such file or directory (os error 2)"},
      {"a file", [](const std::string& data, const std::string&) { testing::write_text(data, "x"); },
       "Not a directory (os error 20)"},
      {"a link to a directory",
       [](const std::string& data, const std::string& elsewhere) {
         std::filesystem::create_directory_symlink(elsewhere, data);
       },
       "Not a directory (os error 20)"},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    const VornTable table = *open(tmp / "t");
    std::filesystem::remove(data_dir(table));
    // Outside the table: a data file of version 0, which the first schema
    // change takes, and a temporary.
    std::filesystem::create_directories(tmp / "elsewhere");
    testing::write_text(tmp / "elsewhere/part-0000.vorn", "x");
    testing::write_text(tmp / "elsewhere/.part-0001.vorn.tmp-1-1", "x");
    c.make(data_dir(table), tmp / "elsewhere");

    EXPECT_EQ(testing::value_of(evolve_schema(table, kSchemaV)), 0u) << c.name;
    EXPECT_EQ(testing::value_of(evolve_schema(table, kSchemaVW)), 1u) << c.name;
    EXPECT_TRUE(zeth::testing::fails_with(append(table, make_buffer({{"v", {1}}})), ErrorKind::Io,
                                          "io error: " + data_dir(table) + ": " + c.append_error))
        << c.name;
    EXPECT_EQ(testing::value_of(current_version(table)), std::optional<uint64_t>(1)) << c.name;
    EXPECT_EQ(names_in(tmp / "elsewhere"), (std::vector<std::string>{".part-0001.vorn.tmp-1-1", "part-0000.vorn"}))
        << c.name;
  }
}

}  // namespace
}  // namespace zeth::table
