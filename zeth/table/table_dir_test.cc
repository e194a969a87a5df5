/*
 * Tests the table directory helpers against real scratch directories. open must create the root's
 * missing parents and both subdirectories, keep the root string as given, name the path that is
 * not a directory and refuse an empty root. The name helpers must format, recognize, order and
 * parse entry and data file names, and read_entry_files must list, order, read and report
 * failures. Each test makes its own ScratchDir; only the empty-root test touches process-wide
 * state, the current directory, and it restores it.
 */
#include "zeth/table/table_dir.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using testing::names_in;
using testing::ScratchDir;
using testing::write_text;

bool is_dir(const std::string& p) { return std::filesystem::is_directory(p); }

TEST(TableDir, OpenCreatesRootAndBothDirectoriesAndKeepsTheRootAsGiven) {
  ScratchDir tmp;
  // "a/b" does not exist yet, so open has to create parents as well as the table's own
  // directories.
  const std::string root = tmp / "a/b/t.vorntable";
  auto table = open(root);
  ASSERT_TRUE(table) << table.error().to_string();
  EXPECT_EQ(table->root, root);
  EXPECT_TRUE(is_dir(root + "/_vorn_log"));
  EXPECT_TRUE(is_dir(root + "/data"));
  EXPECT_EQ(log_dir(*table), root + "/_vorn_log");

  // Opening again is the same call and changes nothing.
  write_text(root + "/_vorn_log/00000000.json", "{}");
  // Reopening an existing table succeeds and leaves the entry already in the log untouched.
  ASSERT_TRUE(open(root));
  EXPECT_EQ(names_in(root + "/_vorn_log"), std::vector<std::string>{"00000000.json"});
}

// The error names the path that is not a directory: the root as given, or
// the log directory within it.
TEST(TableDir, OpenFailsWithIoNamingWhereAFileStands) {
  ScratchDir tmp;
  write_text(tmp / "plain", "x");
  std::filesystem::create_directories(tmp / "t");
  write_text(tmp / "t/_vorn_log", "x");
  // Each pair is the root given to open and the path the error must name: a plain file as root is
  // caught by check_root before anything is created, while a file standing where the log directory
  // goes fails inside create_directories at that path.
  const std::pair<std::string, std::string> cases[] = {
      {tmp / "plain", tmp / "plain"},
      {tmp / "t", tmp / "t/_vorn_log"},
  };
  for (const auto& [root, named] : cases) {
    const auto got = open(root);
    EXPECT_TRUE(zeth::testing::fails_with(got, ErrorKind::Io, "io error: " + named + ": Not a directory (os error 20)"))
        << root;
    // The path is the error's own, apart from its message.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().io_cause()->path, named);
    EXPECT_EQ(got.error().io_cause()->message, "Not a directory");
  }
  // Neither failure leaves anything new at the top of the scratch directory.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"plain", "t"}));
}

// An empty root would be the current directory: refused, nothing created.
TEST(TableDir, OpenRefusesAnEmptyRoot) {
  ScratchDir tmp;
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  EXPECT_TRUE(zeth::testing::fails_with(open(""), ErrorKind::Io, "io error: table path is empty"));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{});
  std::filesystem::current_path(cwd);
}

TEST(TableDir, FileNames) {
  struct Case {
    uint64_t version;
    const char* entry;
    const char* data;
  };
  // The padding widths are minimums: 10000 needs five digits for a data name, 100000000 needs nine
  // for an entry name, and UINT64_MAX gives the 20-digit maximum.
  for (const Case& c : {Case{0, "00000000.json", "part-0000.vorn"}, Case{42, "00000042.json", "part-0042.vorn"},
                        Case{10000, "00010000.json", "part-10000.vorn"},
                        Case{100000000, "100000000.json", "part-100000000.vorn"},
                        Case{UINT64_MAX, "18446744073709551615.json", "part-18446744073709551615.vorn"}}) {
    EXPECT_EQ(entry_file_name(c.version), c.entry);
    EXPECT_EQ(data_file_name(c.version), c.data);
    EXPECT_EQ(data_relative_path(c.version), std::string("data/") + c.data);
  }
}

TEST(TableDir, EntryNames) {
  struct Case {
    const char* name;
    bool entry;
  };
  // Only the text after the last dot counts: "a..json" is an entry, ".json" is not because nothing
  // precedes its dot, temporary names end in ".tmp-7-0", and "JSON" in capitals does not match.
  for (const Case& c : {Case{"00000001.json", true}, Case{"x.json", true}, Case{"a..json", true},
                        Case{".json", false}, Case{"00000001.JSON", false}, Case{"00000001.json.tmp-7-0", false},
                        Case{".00000001.json.tmp-7-0", false}, Case{"00000001", false}, Case{"json", false},
                        Case{"writer.lock", false}, Case{"x.jsonl", false}}) {
    EXPECT_EQ(is_entry_name(c.name), c.entry) << c.name;
  }
}

TEST(TableDir, VersionArithmeticNeverWraps) {
  EXPECT_EQ(next_version_after(0), 1u);
  EXPECT_EQ(next_version_after(UINT64_MAX - 1), UINT64_MAX);
  // The last version is refused as InvalidFile rather than wrapping around to 0.
  EXPECT_TRUE(zeth::testing::fails_with(next_version_after(UINT64_MAX), ErrorKind::InvalidFile,
                                        "invalid vorn file: log version 18446744073709551615 has no successor"));
}

// Entries follow the number in their names, past 99,999,999 and past
// 2^64 too; names of one number by their bytes; unnumbered names last, by
// their bytes.
TEST(TableDir, ListingOrdersEntriesByTheNumberInTheirNames) {
  ScratchDir tmp;
  auto table = open(tmp / "t");
  ASSERT_TRUE(table);
  const std::string log = log_dir(*table);
  // Each file holds its own name as text. The non-entries (".json", "00000003.JSON", "notes.txt",
  // the temporary name, "00000005") are filtered out. Because the rest are not versions 0, 1, 2,
  // ..., read_entry_files lists twice and cuts at the last name, "x.json", so nothing is dropped.
  for (const char* name : {"00000002.json", "100000000.json", "99999999.json", "00000001.json", ".json",
                           "00000003.JSON", "notes.txt", ".00000004.json.tmp-1-0", "00000005", "2.json", "x.json",
                           "-1.json", "1a.json", "a..json", "0.json", "00000000.json", "18446744073709551616.json",
                           "18446744073709551615.json", "100000000000000000000000.json", "0100000000.json"}) {
    write_text(log + "/" + name, name);
  }
  auto files = read_entry_files(*table);
  ASSERT_TRUE(files) << files.error().to_string();
  std::vector<std::string> got;
  for (const auto& f : *files) {
    EXPECT_EQ(f.path, log + "/" + f.text);
    got.push_back(f.text);
  }
  // "0.json" and "00000000.json" both hold zero, so bytes decide and '.' sorts before '0';
  // likewise "0100000000.json" precedes "100000000.json". Numbers past 2^64 order by digit count,
  // and the unnumbered names come last in byte order ('-' < '1' < 'a' < 'x').
  EXPECT_EQ(got, (std::vector<std::string>{"0.json", "00000000.json", "00000001.json", "00000002.json", "2.json",
                                           "99999999.json", "0100000000.json", "100000000.json",
                                           "18446744073709551615.json", "18446744073709551616.json",
                                           "100000000000000000000000.json", "-1.json", "1a.json", "a..json",
                                           "x.json"}));
}

TEST(TableDir, VersionsOfTheSystemsNames) {
  struct Case {
    const char* name;
    std::optional<uint64_t> entry;
    std::optional<uint64_t> data;
  };
  // A version is accepted only when formatting it gives the name back: "42.json" would format as
  // "00000042.json", "part-1.vorn" as "part-0001.vorn", "18446744073709551616.json" overflows
  // from_chars, and "+" or "-" fail the digit check.
  const Case cases[] = {
      {"00000042.json", 42, std::nullopt},
      {"100000000.json", 100000000, std::nullopt},
      {"18446744073709551615.json", UINT64_MAX, std::nullopt},
      {"18446744073709551616.json", std::nullopt, std::nullopt},
      {"42.json", std::nullopt, std::nullopt},
      {"000000042.json", std::nullopt, std::nullopt},
      {"0000004a.json", std::nullopt, std::nullopt},
      {"+0000042.json", std::nullopt, std::nullopt},
      {"part-0042.vorn", std::nullopt, 42},
      {"part-10000.vorn", std::nullopt, 10000},
      {"part-18446744073709551615.vorn", std::nullopt, UINT64_MAX},
      {"part-1.vorn", std::nullopt, std::nullopt},
      {"part-00042.vorn", std::nullopt, std::nullopt},
      {"part-.vorn", std::nullopt, std::nullopt},
      {"part-0042.vorn.tmp-1-2", std::nullopt, std::nullopt},
      {"Part-0042.vorn", std::nullopt, std::nullopt},
      {"part-0042.VORN", std::nullopt, std::nullopt},
      {"part-00-1.vorn", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_file_version(c.name), c.entry) << c.name;
    EXPECT_EQ(data_file_version(c.name), c.data) << c.name;
  }
}

TEST(TableDir, ListingFailures) {
  ScratchDir tmp;
  // A missing log directory, or a missing root, is an empty log.
  auto missing = read_entry_files(VornTable{tmp / "nowhere"});
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  // A file where the log directory should be is Io, not an empty log.
  std::filesystem::create_directories(tmp / "file_log");
  // A regular file at the log path makes the O_DIRECTORY open fail with ENOTDIR; that error,
  // unlike ENOENT, is reported with the log path.
  write_text(tmp / "file_log/_vorn_log", "");
  EXPECT_TRUE(zeth::testing::fails_with(read_entry_files(VornTable{tmp / "file_log"}), ErrorKind::Io,
                                        "io error: " + tmp / "file_log/_vorn_log" + ": Not a directory (os error 20)"));

  // A directory named like an entry is Io.
  auto table = open(tmp / "t");
  ASSERT_TRUE(table);
  // The directory passes is_entry_name, so it is listed; read_file_at's fstat then sees a
  // directory and fails with EISDIR under the entry's path.
  std::filesystem::create_directories(log_dir(*table) + "/00000000.json");
  EXPECT_TRUE(zeth::testing::fails_with(
      read_entry_files(*table), ErrorKind::Io,
      "io error: " + log_dir(*table) + "/00000000.json: Is a directory (os error 21)"));
}

}  // namespace
}  // namespace zeth::table
