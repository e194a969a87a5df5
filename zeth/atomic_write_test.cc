#include "zeth/atomic_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zeth {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct stat lstat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "atomic_write_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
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
      if (e->d_type == DT_DIR) {
        auto inner = names(sub + n + "/");
        out.insert(out.end(), inner.begin(), inner.end());
      }
    }
    ::closedir(d);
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
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'* ").c_str()), 0);
    c.setup(dir_);
    std::expected<void, IoError> written;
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
    std::thread reader([&] { got = read_text(dir_ + "fifo"); });
    auto written = write_file_atomically(dir_ + name, bytes_of("through the pipe"));
    reader.join();
    ASSERT_TRUE(written.has_value()) << written.error().to_string();
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir_ + "fifo").st_mode));
  }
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
  ASSERT_EQ(::symlink("loop", (dir_ + "loop").c_str()), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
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
  EXPECT_EQ(read_text(dir_ + "file"), "keep");
  EXPECT_EQ(names(), (std::vector<std::string>{"file", "loop", "sub"}));
}

}  // namespace
}  // namespace zeth
