/*
 * Tests write_file_atomically in a fresh directory made for each test. The checks cover the bytes,
 * permission bits and file type that end up at each path, and, through names(), that no temporary
 * is left beside them. The cases cover replacing regular files and the targets of symbolic links,
 * a reader's mapping of the old file, special files and unwritable paths that take the in-place
 * write, cleanup of temporaries that dead writers left, and several threads writing one file at
 * once. The umask is pinned to 022, so a new file is expected at 0644.
 */
#include "zeth/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zeth/unique_fd.h"

namespace zeth {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Reads the whole file as bytes; on a FIFO this blocks until the writer closes its end.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed before the next statement, which
  // the chmod calls and the later writes rely on.
  std::ofstream(path, std::ios::binary) << text;
}

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a value. On
  // failure the test is marked failed and a zeroed stat comes back.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "atomic_write_XXXXXX";
    // mkdtemp fills the six X's in place, giving each test a directory of its own.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The trailing slash lets file names be appended to dir_ directly.
    dir_ = tmpl + "/";
    // A fixed umask makes a new file's mode predictable: 0666 less 022 is 0644.
    old_umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask_);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  // Every name left in the directory tree, sorted; a stray temporary file
  // shows here.
  std::vector<std::string> names(const std::string& sub = "") const {
    std::vector<std::string> out;
    DIR* d = ::opendir((dir_ + sub).c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      out.push_back(sub + n);
      // Recurses with the subdirectory's prefix, so a temporary left inside sub/ is listed too. A
      // link to a directory is reported as a link and is not entered.
      if (e->d_type == DT_DIR) {
        auto inner = names(sub + n + "/");
        out.insert(out.end(), inner.begin(), inner.end());
      }
    }
    ::closedir(d);
    // Sorted after merging, so the list compares with expected lists whatever order readdir gives.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  mode_t old_umask_ = 0;
};

TEST_F(AtomicWriteTest, ReplacesFilesAndFollowsLinks) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> setup;  // given the directory
    std::string path;                               // written, relative to the directory
    std::string file;                               // where the bytes must land
    mode_t mode;                                    // the permission bits expected there
    std::vector<std::string> left;                  // every name in the tree afterwards
  };
  // Files made by write_text start at 0644 under the pinned umask and keep it when replaced, as in
  // the chain case; files the write creates also land at 0644.
  const Case cases[] = {
      {"missing file: created with 0666 less the umask", [](const std::string&) {}, "new.vorn", "new.vorn",
       0644, {"new.vorn"}},
      {"regular file: replaced, its bits kept",
       [](const std::string& d) {
         write_text(d + "t.vorn", std::string(5000, 'x'));
         ::chmod((d + "t.vorn").c_str(), 0640);
       },
       "t.vorn", "t.vorn", 0640, {"t.vorn"}},
      {"unusual bits are kept too",
       [](const std::string& d) {
         write_text(d + "t.vorn", "old");
         ::chmod((d + "t.vorn").c_str(), 0604);
       },
       "t.vorn", "t.vorn", 0604, {"t.vorn"}},
      {"relative link into another directory: the link stays, its file is replaced",
       [](const std::string& d) {
         ::mkdir((d + "sub").c_str(), 0755);
         write_text(d + "sub/t.vorn", "old");
         ::chmod((d + "sub/t.vorn").c_str(), 0600);
         ::symlink("sub/t.vorn", (d + "link").c_str());
       },
       "link", "sub/t.vorn", 0600, {"link", "sub", "sub/t.vorn"}},
      {"chain of links, the last one absolute",
       [](const std::string& d) {
         write_text(d + "t.vorn", "old");
         ::symlink((d + "t.vorn").c_str(), (d + "b").c_str());
         ::symlink("b", (d + "a").c_str());
       },
       "a", "t.vorn", 0644, {"a", "b", "t.vorn"}},
      {"dangling link: the file it names is created",
       [](const std::string& d) {
         ::mkdir((d + "sub").c_str(), 0755);
         ::symlink("sub/new.vorn", (d + "link").c_str());
       },
       "link", "sub/new.vorn", 0644, {"link", "sub", "sub/new.vorn"}},
      {"bare relative name in the working directory", [](const std::string&) {}, "@cwd", "cwd.vorn", 0644,
       {"cwd.vorn"}},
  };
  const std::string data = "new bytes";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the directory between cases. Dot names survive this glob, but any such leftover would
    // show in names() and fail the case.
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'* ").c_str()), 0);
    c.setup(dir_);
    std::expected<void, IoError> written;
    // @cwd is a marker, not a path: the write goes through a bare name relative to the working
    // directory, which is moved into dir_ and then back.
    if (c.path == "@cwd") {
      char cwd[4096];
      ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
      ASSERT_EQ(::chdir(dir_.c_str()), 0);
      written = write_file_atomically("cwd.vorn", bytes_of(data));
      ASSERT_EQ(::chdir(cwd), 0);
    } else {
      written = write_file_atomically(dir_ + c.path, bytes_of(data));
    }
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(read_text(dir_ + c.file), data);
    const struct stat st = lstat_of(dir_ + c.file);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Where a link was written, the link itself must still be a link, not replaced by the file.
    if (c.path != c.file && c.path != "@cwd") {
      EXPECT_TRUE(S_ISLNK(lstat_of(dir_ + c.path).st_mode));
    }
    EXPECT_EQ(names(), c.left);
  }
}

TEST_F(AtomicWriteTest, AMappingOfTheOldFileStaysWhole) {
  // A reader that mapped the old file reads all of it after the save; had
  // the file been truncated in place, touching its pages would raise SIGBUS.
  const std::string path = dir_ + "t.vorn";
  // Three pages and 17 bytes, so the mapping spans four pages. The new bytes are far shorter, so
  // an in-place truncation would leave most mapped pages beyond the file's end.
  const std::string old_text(3 * 4096 + 17, 'o');
  write_text(path, old_text);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* addr = ::mmap(nullptr, old_text.size(), PROT_READ, MAP_SHARED, fd, 0);
  ASSERT_NE(addr, MAP_FAILED);
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);

  ASSERT_TRUE(write_file_atomically(path, bytes_of("short")).has_value());
  EXPECT_EQ(std::string(static_cast<const char*>(addr), old_text.size()), old_text);
  EXPECT_EQ(read_text(path), "short");
  // A new inode at the path shows the file was replaced by rename rather than rewritten.
  EXPECT_NE(lstat_of(path).st_ino, before.st_ino);
  ::munmap(addr, old_text.size());
  ::close(fd);
}

TEST_F(AtomicWriteTest, SpecialFilesAreWrittenInPlace) {
  ASSERT_EQ(::mkfifo((dir_ + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo", (dir_ + "to_fifo").c_str()), 0);
  for (const char* name : {"fifo", "to_fifo"}) {
    SCOPED_TRACE(name);
    std::string got;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader runs on its own
    // thread, started before the write.
    std::thread reader([&] { got = read_text(dir_ + "fifo"); });
    auto written = write_file_atomically(dir_ + name, bytes_of("through the pipe"));
    reader.join();
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir_ + "fifo").st_mode));
  }
  // Neither write left a temporary beside the FIFO or its link.
  EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "to_fifo"}));

  // A device node of its own (the one of /dev/full), where this process may
  // make one: written in place, so the write fails and the node stays.
  if (::mknod((dir_ + "full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
    auto written = write_file_atomically(dir_ + "full", bytes_of("x"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().to_string(), "No space left on device (os error 28)");
    EXPECT_TRUE(S_ISCHR(lstat_of(dir_ + "full").st_mode));
  }
}

TEST_F(AtomicWriteTest, PathsThatCannotBeWrittenFailAsAPlainOpenWould) {
  ASSERT_EQ(::mkdir((dir_ + "sub").c_str(), 0755), 0);
  write_text(dir_ + "file", "keep");
  // A link that names itself, so following it never ends and the open fails with ELOOP.
  ASSERT_EQ(::symlink("loop", (dir_ + "loop").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
  // Each text is the open's own error; "new/" names a missing directory, which that open reports
  // as a directory.
  const Case cases[] = {
      {"directory", dir_ + "sub", "Is a directory (os error 21)"},
      {"directory with a trailing slash", dir_ + "sub/", "Is a directory (os error 21)"},
      {"missing name with a trailing slash", dir_ + "new/", "Is a directory (os error 21)"},
      {"missing directory", dir_ + "missing/x.vorn", "No such file or directory (os error 2)"},
      {"a file used as a directory", dir_ + "file/x.vorn", "Not a directory (os error 20)"},
      {"link to itself", dir_ + "loop", "Too many levels of symbolic links (os error 40)"},
      {"empty path", "", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto written = write_file_atomically(c.path, bytes_of("x"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().to_string(), c.text);
  }
  // The failures touched nothing: the file keeps its bytes and no name was added.
  EXPECT_EQ(read_text(dir_ + "file"), "keep");
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "loop", "sub"}));
}

// What writers killed part way leave beside the file: the next write of the
// same file removes them, except a temporary a live writer still holds and
// every name that is not exactly a temporary of that file.
TEST_F(AtomicWriteTest, RemovesTheTemporariesThatDeadWritersLeft) {
  // 230 characters, longer than the 200 a temporary's name keeps, so the shortened stem is tested.
  const std::string long_name(230, 'n');  // temporaries keep the first 200 characters
  for (const std::string& base : {std::string("t.vorn"), long_name}) {
    SCOPED_TRACE(base.size());
    // The second pattern also removes dot names, the previous round's temporaries; .[!.]* does not
    // match . or ..
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'* '" + dir_ + "'.[!.]*").c_str()), 0);
    const std::string stem = base.substr(0, 200);
    const auto temp = [&](const std::string& hex) { return "." + stem + "." + hex + ".tmp"; };
    write_text(dir_ + base, "old");
    // Names in exact temporary form: a dot, the stem, a dot, 16 lowercase hex digits, then .tmp.
    const std::vector<std::string> dead = {temp("0123456789abcdef"), temp("fedcba9876543210")};
    for (const auto& name : dead) write_text(dir_ + name, "partly written");
    // Held by a writer that is still at work (its own open file).
    const std::string live = temp("00000000000000aa");
    write_text(dir_ + live, "in progress");
    UniqueFd held(::open((dir_ + live).c_str(), O_RDONLY | O_CLOEXEC));
    // An exclusive flock on the live temporary stands for a writer still at work; it is held until
    // held is reset.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // Not temporaries of this file, or not regular files: left alone.
    const std::vector<std::string> others = {
        temp("0123456789ABCDEF"),  temp("0123456789abcde"),     temp("0123456789abcdef0"),
        temp("0123456789abcdeg"),  stem + ".0123456789abcdef.tmp", temp("0123456789abcdef") + "~",
        ".other.0123456789abcdef.tmp", "." + stem + "x.0123456789abcdef.tmp",
    };
    // Each name breaks the temporary form in one way: uppercase hex, 15 or 17 digits, a non-hex
    // digit, no leading dot, a trailing ~, another stem, or one more character after the stem.
    for (const auto& name : others) write_text(dir_ + name, "keep");
    // Exact temporary names on a directory, a link and a FIFO are kept, and the link's target
    // keeps its bytes, so only regular files are removed.
    ASSERT_EQ(::mkdir((dir_ + temp("1111111111111111")).c_str(), 0755), 0);
    write_text(dir_ + "victim", "keep");
    ASSERT_EQ(::symlink("victim", (dir_ + temp("2222222222222222")).c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ + temp("3333333333333333")).c_str(), 0644), 0);

    ASSERT_TRUE(write_file_atomically(dir_ + base, bytes_of("new")).has_value());
    EXPECT_EQ(read_text(dir_ + base), "new");
    std::vector<std::string> left = others;
    left.insert(left.end(), {base, live, temp("1111111111111111"), temp("2222222222222222"),
                             temp("3333333333333333"), "victim"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names(), left);
    EXPECT_EQ(read_text(dir_ + "victim"), "keep");

    // Once its writer is gone, the next write removes it too.
    held.reset();
    // With the lock released, this write removes the formerly live temporary as well.
    ASSERT_TRUE(write_file_atomically(dir_ + base, bytes_of("newer")).has_value());
    std::erase(left, live);
    EXPECT_EQ(names(), left);
  }
}

// Writers of one file remove each other's dead temporaries but never one in
// progress, even one just created and not yet locked: every write succeeds
// and nothing is left.
TEST_F(AtomicWriteTest, ConcurrentWritersOfOneFileLeaveOnlyTheFile) {
  const std::string path = dir_ + "t.vorn";
  constexpr int kThreads = 4;
  constexpr int kWrites = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own letter at its own length, 1000 to 1003 bytes, so bytes from two
      // writes in one file would show as mixed letters.
      const auto data = bytes_of(std::string(1000 + t, static_cast<char>('a' + t)));
      for (int i = 0; i < kWrites; ++i) {
        if (!write_file_atomically(path, data)) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // No temporary of any thread is left, even though each thread removed the others' dead ones.
  EXPECT_EQ(names(), (std::vector<std::string>{"t.vorn"}));
  const std::string text = read_text(path);
  ASSERT_GE(text.size(), 1000u);
  // The whole file is one letter: a single write won, never a mix of two.
  EXPECT_EQ(text, std::string(text.size(), text[0]));
}

}  // namespace
}  // namespace zeth
