/*
 * Tests reading vorn files from disk through decompress_mapped_file,
 * decompress_mapped_file_columns, read_file_schema and FileBatchReader. Each test writes its files
 * into a fresh temporary directory kept by the fixture. The tests check that the three single-file
 * entry points agree with each other and with the in-memory batches built here. They also check
 * that errors name the failing file and keep the system's errno. Two Linux /proc helpers check
 * that no descriptor or mapping outlives a call. Other tests check that a batch reader steps
 * through many files, keeps one schema and can take the rest whole or put files back.
 */
#include "zeth/reader/mapped_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <arrow/api.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/writer/vorn_writer.h"
#include "zeth/reader/batch_check.h"
#include "zeth/reader/reader_test_util.h"
#include "zeth/reader/vorn_reader.h"

namespace zeth {
namespace {

using reader::testing::BufferBuilder;
using reader::testing::json_array;
using reader::testing::leaf;
using D = DtypeTag;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using reader::testing::nn;

// Each test gets its own directory, so files of one test never meet another's; every path written
// is recorded for TearDown.
class MappedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "vorn_reader_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place in the string's buffer, so tmpl holds the real
    // directory name only after this succeeds.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Removes each recorded path, then the directory; rmdir succeeds only once it is empty, and a
    // path written twice is removed once, the second remove simply failing.
    for (const auto& p : created_) std::remove(p.c_str());
    ::rmdir(dir_.c_str());
  }

  // std::ofstream truncates an existing file, which the tests rely on to overwrite a file after it
  // was read and check that results do not depend on it.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    created_.push_back(path);
    return path;
  }
  // Builds a path inside the test directory without creating anything, for cases that need a file
  // that does not exist.
  std::string missing(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
  std::vector<std::string> created_;
};

// Counts the entries of /proc/self/fd. The count includes "." and ".." and the descriptor opendir
// holds, but it is only compared with another count taken the same way, so those extras cancel.
size_t open_descriptors() {
  size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

// A file mapped into this process has its path on its line of /proc/self/maps, so a plain
// substring search tells whether any mapping of it remains.
bool is_mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(path) != std::string::npos) return true;
  }
  return false;
}

// Two blocks with column ids 0 and 1 and a column tree of leaves a and b; ab_buffer(10), for
// example, stores a = [10, 11] and b = [1, 2].
std::vector<uint8_t> ab_buffer(uint64_t base) {
  return BufferBuilder()
      .words(0, D::UInt64, {base, base + 1})
      .words(1, D::Int16, {1, 2})
      .columns({leaf("a", D::UInt64, 0), leaf("b", D::Int16, 1)})
      .finish();
}

// The batch ab_buffer(base) must decode to, with the same two rows, so files of different bases
// can be told apart.
BatchPtr ab_batch(uint64_t base) {
  return arrow::RecordBatch::Make(
      arrow::schema({nn("a", arrow::uint64()), nn("b", arrow::int16())}), 2,
      {json_array(arrow::uint64(), fmt::format("[{}, {}]", base, base + 1)), json_array(arrow::int16(), "[1, 2]")});
}

// The ASSERT returns only from this helper; Equals with true also compares schema metadata, and
// check_batch validates the decoded batch on its own.
void expect_equal(const Result<BatchPtr>& got, const BatchPtr& expected) {
  ASSERT_TRUE(got.has_value()) << got.error().to_string();
  EXPECT_TRUE((*got)->Equals(*expected, true)) << (*got)->ToString();
  EXPECT_TRUE(reader::check_batch(**got).has_value());
}

// The whole read, the projected read and the schema read of one file must all agree with the
// in-memory expectation.
TEST_F(MappedFileTest, ReadsWhatTheBufferReaderReads) {
  const std::string path = write("ab.vorn", ab_buffer(10));
  const std::vector<std::string> names = {"b"};
  expect_equal(decompress_mapped_file(path, Predicate::none(), kDefaultColumnName), ab_batch(10));
  auto projected = decompress_mapped_file_columns(path, Predicate::none(), kDefaultColumnName, names);
  ASSERT_TRUE(projected.has_value());
  EXPECT_EQ((*projected)->schema()->ToString(), "b: int16 not null");
  auto schema = read_file_schema(path);
  ASSERT_TRUE(schema.has_value());
  EXPECT_TRUE((*schema)->Equals(*ab_batch(10)->schema()));
}

TEST_F(MappedFileTest, FilesThatCannotBeRead) {
  const std::string empty = write("empty.vorn", {});
  // A FIFO is recorded in created_ so TearDown removes it like a file; the subdirectory is removed
  // at the end of this test.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  created_.push_back(dir_ + "/fifo");
  ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
  // The system's errors keep their errno (0: none) and name the file, so that
  // a caller can report which file failed and why.
  struct Case {
    const char* name;
    std::string path;
    ErrorKind kind;
    int os_code;
    std::string text;
  };
  const std::string nope = missing("nope.vorn");
  // Errors from the operating system carry their errno; the empty file and the FIFO fail on checks
  // of the reader itself, so their code is 0.
  const Case cases[] = {
      {"empty file: the footer reader's error, naming the file", empty, ErrorKind::InvalidFile, 0,
       "invalid vorn file: " + empty + ": file too small for vorn footer"},
      {"missing file", nope, ErrorKind::Io, ENOENT, "io error: " + nope + ": No such file or directory (os error 2)"},
      {"missing directory", nope + "/x.vorn", ErrorKind::Io, ENOENT,
       "io error: " + nope + "/x.vorn: No such file or directory (os error 2)"},
      {"a file used as a directory", empty + "/x.vorn", ErrorKind::Io, ENOTDIR,
       "io error: " + empty + "/x.vorn: Not a directory (os error 20)"},
      // Opening a FIFO for reading must neither wait for a writer nor map it.
      {"fifo", dir_ + "/fifo", ErrorKind::Io, 0, "io error: " + dir_ + "/fifo: not a regular file"},
      {"directory", dir_ + "/sub", ErrorKind::Io, EISDIR, "io error: " + dir_ + "/sub: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> names = {"a"};
    auto a = decompress_mapped_file(c.path, Predicate::none(), kDefaultColumnName);
    auto b = decompress_mapped_file_columns(c.path, Predicate::none(), kDefaultColumnName, names);
    auto s = read_file_schema(c.path);
    ASSERT_FALSE(a.has_value());
    ASSERT_FALSE(b.has_value());
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(a.error().kind(), c.kind);
    EXPECT_EQ(a.error().to_string(), c.text);
    // Only I/O errors have an io_cause; for the empty file's InvalidFile error this is null and
    // the errno and path are not checked.
    if (const IoError* io = a.error().io_cause()) {
      EXPECT_EQ(io->os_code, c.os_code);
      EXPECT_EQ(io->path, c.path);
    }
    // All three entry points must report an identical error for the same path, not merely one of
    // the same kind.
    EXPECT_EQ(b.error(), a.error());
    EXPECT_EQ(s.error(), a.error());
  }
  ::rmdir((dir_ + "/sub").c_str());
}

TEST_F(MappedFileTest, NothingStaysOpenOrMapped) {
  const std::string good = write("good.vorn", ab_buffer(1));
  // Seventeen arbitrary bytes that are not a valid file, giving a failure after the file was
  // opened and mapped.
  const std::string bad = write("bad.vorn", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
  const std::string empty = write("empty.vorn", {});
  // Taken after the files are written, so only descriptors the reads leave open would change the
  // count.
  const size_t before = open_descriptors();
  BatchPtr kept;
  for (const auto& path : {good, bad, empty, missing("none.vorn")}) {
    auto got = decompress_mapped_file(path, Predicate::none(), kDefaultColumnName);
    // Only the good file yields a batch; it is kept past the end of the loop to test below that it
    // owns its memory.
    if (got) kept = *got;
    (void)read_file_schema(path);
    // Checked for failing and missing files as well, so an error path that forgets to unmap would
    // show.
    EXPECT_FALSE(is_mapped(path)) << path;
  }
  // The bad file in the middle yields an error step, and the loop still goes on to the last file.
  auto r = FileBatchReader::open({good, bad, good}, std::nullopt, Predicate::none());
  ASSERT_TRUE(r.has_value());
  // next() returns a value for errors too, so this loop runs until the reader has stepped past
  // every file.
  while (r->next()) {
    EXPECT_FALSE(is_mapped(good));
  }
  // Checked while the reader r is still alive, so it holds no descriptor between steps either.
  EXPECT_EQ(open_descriptors(), before);
  // The arrays own their memory: the file may change or go once the call returned.
  write("good.vorn", std::vector<uint8_t>(ab_buffer(1).size(), 0));
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->Equals(*ab_batch(1)));
}

// Strings too are copied out of the mapping before it goes.
TEST_F(MappedFileTest, StringsOutliveTheMapping) {
  // Includes empty values in both columns, so zero-length offsets are copied out as well.
  auto input = arrow::RecordBatch::Make(
      arrow::schema({arrow::field("s", arrow::utf8()), arrow::field("b", arrow::binary())}), 3,
      {json_array(arrow::utf8(), R"(["alpha", "", "gamma"])"), json_array(arrow::binary(), R"(["x", "yy", ""])")});
  // Both writer profiles are tried, since they may lay strings out differently in the buffer.
  for (Profile profile : {Profile::Speed, Profile::Archive}) {
    VornWriter writer;
    writer.profile = profile;
    auto buffer = writer.compress(*input);
    ASSERT_TRUE(buffer.has_value()) << buffer.error().to_string();
    const std::string path = write("strings.vorn", *buffer);
    auto got = decompress_mapped_file(path, Predicate::none(), kDefaultColumnName);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    // Zeroing the file after the read must not change the batch already returned.
    write("strings.vorn", std::vector<uint8_t>(buffer->size(), 0));
    EXPECT_TRUE((*got)->column(0)->Equals(*input->column(0)));
    EXPECT_TRUE((*got)->column(1)->Equals(*input->column(1)));
  }
}

// remaining() counts the files not yet stepped; a failing file counts as stepped.
TEST_F(MappedFileTest, BatchReaderStepsThroughFiles) {
  const std::string first = write("1.vorn", ab_buffer(10));
  const std::string third = write("3.vorn", ab_buffer(30));
  auto r = FileBatchReader::open({first, missing("2.vorn"), third}, std::nullopt, Predicate::none());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_TRUE(r->schema()->Equals(*ab_batch(10)->schema()));
  EXPECT_EQ(r->remaining(), 3u);
  auto one = r->next();
  ASSERT_TRUE(one.has_value());
  expect_equal(*one, ab_batch(10));
  EXPECT_EQ(r->remaining(), 2u);
  auto two = r->next();
  ASSERT_TRUE(two.has_value());
  ASSERT_FALSE(two->has_value());
  EXPECT_EQ(two->error().to_string(), "io error: " + missing("2.vorn") + ": No such file or directory (os error 2)");
  // The error is a step of its own: the next call moves on to the third file.
  EXPECT_EQ(r->remaining(), 1u);  // a failing file is not read again
  auto three = r->next();
  ASSERT_TRUE(three.has_value());
  expect_equal(*three, ab_batch(30));
  EXPECT_EQ(r->remaining(), 0u);
  // Past the end next() returns no value, and keeps doing so when called again.
  EXPECT_FALSE(r->next().has_value());
  EXPECT_FALSE(r->next().has_value());
}

// take_rest reads every remaining file or takes none: a failing file leaves
// the position where it was, so a retry after the file is mended gets them
// all; put_back undoes a take that could not be handed on.
TEST_F(MappedFileTest, BatchReaderTakesTheRestWhole) {
  const std::string first = write("1.vorn", ab_buffer(10));
  const std::string second = missing("2.vorn");
  const std::string third = write("3.vorn", ab_buffer(30));
  // The first file is listed twice, so after one next() the rest is first, the missing second and
  // third.
  auto r = FileBatchReader::open({first, first, second, third}, std::nullopt, Predicate::none());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  expect_equal(*r->next(), ab_batch(10));
  // Each failed attempt leaves three files remaining, so the same failure repeats rather than
  // skipping a file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto rest = r->take_rest();
    ASSERT_FALSE(rest.has_value());
    EXPECT_EQ(rest.error().to_string(), "io error: " + second + ": No such file or directory (os error 2)");
    EXPECT_EQ(r->remaining(), 3u);
  }
  // Once the missing file exists, the same reader takes all three without being reopened.
  write("2.vorn", ab_buffer(20));
  auto rest = r->take_rest();
  ASSERT_TRUE(rest.has_value()) << rest.error().to_string();
  ASSERT_EQ(rest->size(), 3u);
  expect_equal((*rest)[0], ab_batch(10));
  expect_equal((*rest)[1], ab_batch(20));
  expect_equal((*rest)[2], ab_batch(30));
  EXPECT_EQ(r->remaining(), 0u);
  // Taking the rest when nothing remains succeeds with an empty list.
  auto nothing = r->take_rest();
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
  // After this the reader is back at position 1, the second path, so three files remain and
  // reading resumes with the repeated first file.
  r->put_back(1);
  EXPECT_EQ(r->remaining(), 3u);
  expect_equal(*r->next(), ab_batch(10));
  expect_equal(*r->next(), ab_batch(20));
}

// Every error of a file names it, once, whichever reader met it: over many
// files the steps after it go on, and a first file that fails fails the
// open; a single file read by its path names it as well.
TEST_F(MappedFileTest, ReadersNameTheFileAnErrorCameFrom) {
  const std::string good = write("good.vorn", ab_buffer(1));
  std::vector<uint8_t> bad_magic = ab_buffer(1);
  // Flips every bit of the last byte; the text below shows the magic's top byte going from 0x56 to
  // 0xa9, which is 0x56 ^ 0xFF.
  bad_magic.back() ^= 0xFF;
  const std::string magic = write("magic.vorn", bad_magic);
  const std::string tiny = write("tiny.vorn", {1, 2, 3});
  const std::string gone = missing("gone.vorn");
  std::vector<uint8_t> flipped = ab_buffer(1);
  flipped[0] = 0x7F;  // the first block's tag
  const std::string block = write("block.vorn", flipped);
  // The exact message the footer reader gives for the flipped byte, compared in full below.
  const std::string magic_text = "bad magic: expected 0x56524e32, got 0xa9524e32";
  struct Case {
    const char* name;
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"bad magic", magic, "invalid vorn file: " + magic + ": " + magic_text},
      {"too small", tiny, "invalid vorn file: " + tiny + ": file too small for vorn footer"},
      {"missing", gone, "io error: " + gone + ": No such file or directory (os error 2)"},
      {"unknown block tag", block, "invalid vorn file: " + block + ": unknown block tag: 0x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad file sits between two good ones, so the test sees the steps both before and after
    // it.
    auto r = FileBatchReader::open({good, c.path, good}, std::nullopt, Predicate::none());
    ASSERT_TRUE(r.has_value());
    expect_equal(*r->next(), ab_batch(1));
    auto failed = r->next();
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->has_value());
    EXPECT_EQ(failed->error().to_string(), c.text);
    // The step after the failure still reads the third file.
    expect_equal(*r->next(), ab_batch(1));
    const std::vector<std::string> names = {"a"};
    auto whole = decompress_mapped_file(c.path, Predicate::none(), kDefaultColumnName);
    auto projected = decompress_mapped_file_columns(c.path, Predicate::none(), kDefaultColumnName, names);
    ASSERT_FALSE(whole.has_value());
    ASSERT_FALSE(projected.has_value());
    EXPECT_EQ(whole.error().to_string(), c.text);
    EXPECT_EQ(projected.error().to_string(), c.text);
    if (c.path == block) continue;  // its footer is whole: the schema and the open read no block
    auto schema = read_file_schema(c.path);
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error().to_string(), c.text);
    // When the first path fails, open itself fails with the same text, since open reads the first
    // file.
    auto first = FileBatchReader::open({c.path, good}, std::nullopt, Predicate::none());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().to_string(), c.text);
  }
  // A name the file lacks is the caller's request, about no file.
  const std::vector<std::string> lacking = {"q"};
  // Unlike the batch reader's projection error, this one names no file.
  auto projected = decompress_mapped_file_columns(good, Predicate::none(), kDefaultColumnName, lacking);
  ASSERT_FALSE(projected.has_value());
  EXPECT_EQ(projected.error().to_string(), "field missing: the file has no column named 'q'");
}

TEST_F(MappedFileTest, BatchReaderOpen) {
  const std::string ab = write("ab.vorn", ab_buffer(0));
  // Two blocks of column id 0 and no column tree: the first holds 1 and 2, the second holds 9.
  const std::string flat = write("flat.vorn", BufferBuilder().words(0, D::Int8, {1, 2}).words(0, D::Int8, {9}).finish());
  {
    // An empty list fails at open, with an InvalidFile message that names no file.
    auto r = FileBatchReader::open({}, std::nullopt, Predicate::none());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), "invalid vorn file: no files to iterate");
  }
  {
    // The first path is read at open, so its missing file fails the open with an I/O error.
    auto r = FileBatchReader::open({missing("x.vorn"), ab}, std::nullopt, Predicate::none());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  }
  {
    // Only the first file is opened: the others need not exist yet.
    auto r = FileBatchReader::open({ab, missing("later.vorn")}, std::nullopt, Predicate::none());
    ASSERT_TRUE(r.has_value());
  }
  {
    // Columns keep the file's order, whatever the order asked.
    auto r = FileBatchReader::open({ab, ab}, std::vector<std::string>{"b", "a", "b"}, Predicate::none());
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->schema()->Equals(*ab_batch(0)->schema()));
    expect_equal(*r->next(), ab_batch(0));
    expect_equal(*r->next(), ab_batch(0));
  }
  {
    auto r = FileBatchReader::open({ab}, std::vector<std::string>{"b"}, Predicate::none());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->schema()->ToString(), "b: int16 not null");
  }
  {
    // Here the missing column is reported with the file's path, as the batch reader found it in
    // that file.
    auto r = FileBatchReader::open({ab}, std::vector<std::string>{"b", "q"}, Predicate::none());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::FieldMissing);
    EXPECT_EQ(r.error().to_string(), fmt::format("field missing: {}: the file has no column named 'q'", ab));
  }
  {
    // No columns: the file's rows without columns, the predicate applied.
    auto r = FileBatchReader::open({ab, ab}, std::vector<std::string>{}, Predicate::none());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->schema()->num_fields(), 0);
    expect_equal(*r->next(), arrow::RecordBatch::Make(arrow::schema({}), 2, arrow::ArrayVector{}));
  }
  {
    // A file without a column tree is one column "value" of its first
    // entry's type, read with the predicate, projected like any other.
    const BatchPtr nine = arrow::RecordBatch::Make(arrow::schema({nn("value", arrow::int8())}), 1,
                                                   {json_array(arrow::int8(), "[9]")});
    // With the predicate x > 5, the block holding 1 and 2 is skipped and the block holding 9 is
    // kept, though the file has no column x: block ranges are judged without the name.
    for (const auto& columns : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{"value"})}) {
      auto r = FileBatchReader::open({flat}, columns, Predicate::greater_than("x", 5));
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->schema()->ToString(), "value: int8 not null");
      expect_equal(*r->next(), nine);
    }
    // The same skipping leaves one row when no columns are asked for.
    auto r = FileBatchReader::open({flat}, std::vector<std::string>{}, Predicate::greater_than("x", 5));
    ASSERT_TRUE(r.has_value());
    expect_equal(*r->next(), arrow::RecordBatch::Make(arrow::schema({}), 1, arrow::ArrayVector{}));
  }
  {
    // The a values are 0 and 1, so a = 1000 rules the file out and the step yields an empty batch
    // with the full schema.
    auto r = FileBatchReader::open({ab}, std::nullopt, Predicate::equal("a", 1000));
    ASSERT_TRUE(r.has_value());
    expect_equal(*r->next(), arrow::RecordBatch::MakeEmpty(ab_batch(0)->schema()).ValueOrDie());
  }
}

// Every batch a reader yields has the reader's schema. A file whose columns
// differ fails before any of it is decoded, naming itself and the first
// difference; the step after it goes on with the next file.
TEST_F(MappedFileTest, BatchReaderKeepsOneSchema) {
  const std::string ab = write("ab.vorn", ab_buffer(0));
  // The footer lists b first; the ids say that a came first in the batch.
  const std::string ba = write("ba.vorn", BufferBuilder()
                                              .words(1, D::Int16, {1, 2})
                                              .words(0, D::UInt64, {0, 1})
                                              .columns({leaf("b", D::Int16, 1), leaf("a", D::UInt64, 0)})
                                              .finish());
  // The same names as ab but b is Int32, a type difference the reader must reject.
  const std::string wide_b = write("wide_b.vorn", BufferBuilder()
                                                      .words(0, D::UInt64, {0, 1})
                                                      .words(1, D::Int32, {1, 2})
                                                      .columns({leaf("a", D::UInt64, 0), leaf("b", D::Int32, 1)})
                                                      .finish());
  // A single Float64 column z with column id 4, sharing nothing with ab.
  const std::string other = write("other.vorn", BufferBuilder()
                                                    .words(4, D::Float64, {0})
                                                    .columns({leaf("z", D::Float64, 4)})
                                                    .finish());
  // A column tree with no blocks: the same columns as ab but no rows.
  const std::string no_rows =
      write("no_rows.vorn", BufferBuilder().columns({leaf("a", D::UInt64, 0), leaf("b", D::Int16, 1)}).finish());
  // No column tree; flat's block spans 1..9 and flat_low's spans 1..2, so x > 5 keeps the first
  // whole and skips the second.
  const std::string flat = write("flat.vorn", BufferBuilder().words(0, D::Int8, {1, 9}).finish());
  const std::string flat_low = write("flat_low.vorn", BufferBuilder().words(0, D::Int8, {1, 2}).finish());
  const auto ab_empty = arrow::RecordBatch::MakeEmpty(ab_batch(0)->schema()).ValueOrDie();
  const auto b_only = ab_batch(0)->SelectColumns({1}).ValueOrDie();
  const auto flat_batch = arrow::RecordBatch::Make(arrow::schema({nn("value", arrow::int8())}), 2,
                                                   {json_array(arrow::int8(), "[1, 9]")});
  const auto flat_empty = arrow::RecordBatch::MakeEmpty(flat_batch->schema()).ValueOrDie();
  // Builds the full text of a schema mismatch, naming the file and the first difference.
  const auto mismatch = [](const std::string& path, const std::string& difference) {
    return fmt::format("schema evolution rejected: {}: the file does not match the reader's schema: {}", path,
                       difference);
  };
  // A null batch with an empty error means any successful batch whose schema equals the reader's.
  struct Step {
    BatchPtr batch;    // or, when null:
    std::string error;
  };
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> columns;
    Predicate predicate;
    std::vector<Step> steps;
  };
  // Each case lists one step per file, and the loop checks that no step follows them.
  const Case cases[] = {
      {"another footer order, the same columns", {ab, ba}, std::nullopt, Predicate::none(),
       {{ab_batch(0), ""}, {ab_batch(0), ""}}},
      {"another type", {ab, wide_b, ab}, std::nullopt, Predicate::none(),
       {{ab_batch(0), ""}, {nullptr, mismatch(wide_b, "column 1 'b' is int32 where the schema has int16")},
        {ab_batch(0), ""}}},
      {"another type in the projection", {ab, wide_b}, std::vector<std::string>{"b"}, Predicate::none(),
       {{b_only, ""}, {nullptr, mismatch(wide_b, "column 0 'b' is int32 where the schema has int16")}}},
      {"a difference outside the projection", {ab, wide_b}, std::vector<std::string>{"a"}, Predicate::none(),
       {{ab_batch(0)->SelectColumns({0}).ValueOrDie(), ""}, {ab_batch(0)->SelectColumns({0}).ValueOrDie(), ""}}},
      {"other columns", {ab, other}, std::nullopt, Predicate::none(),
       {{ab_batch(0), ""}, {nullptr, mismatch(other, "column 0 is 'z' where the schema has 'a'")}}},
      {"fewer columns", {other, ab}, std::nullopt, Predicate::none(),
       {{nullptr, ""}, {nullptr, mismatch(ab, "column 0 is 'a' where the schema has 'z'")}}},
      {"a projected column the file lacks", {ab, other}, std::vector<std::string>{"a"}, Predicate::none(),
       {{ab_batch(0)->SelectColumns({0}).ValueOrDie(), ""},
        {nullptr, fmt::format("field missing: {}: the file has no column named 'a'", other)}}},
      {"a file without rows", {ab, no_rows}, std::nullopt, Predicate::none(), {{ab_batch(0), ""}, {ab_empty, ""}}},
      {"a file the predicate excludes", {ab, ab}, std::nullopt, Predicate::greater_than("a", 5),
       {{ab_empty, ""}, {ab_empty, ""}}},
      {"files without a column tree, one excluded", {flat, flat_low}, std::nullopt, Predicate::greater_than("x", 5),
       {{flat_batch, ""}, {flat_empty, ""}}},
      {"a file without a column tree after one with", {ab, flat}, std::nullopt, Predicate::none(),
       {{ab_batch(0), ""}, {nullptr, mismatch(flat, "column 0 is 'value' where the schema has 'a'")}}},
      {"a file with a column tree after one without", {flat, ab}, std::nullopt, Predicate::none(),
       {{flat_batch, ""}, {nullptr, mismatch(ab, "column 0 is 'a' where the schema has 'value'")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Predicate is copied because cases is const and open takes its predicate by value.
    auto r = FileBatchReader::open(c.paths, c.columns, Predicate(c.predicate));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    for (const Step& step : c.steps) {
      auto got = r->next();
      ASSERT_TRUE(got.has_value());
      if (step.batch != nullptr) {
        expect_equal(*got, step.batch);
      } else if (!step.error.empty()) {
        ASSERT_FALSE(got->has_value());
        EXPECT_EQ(got->error().to_string(), step.error);
      } else {
        ASSERT_TRUE(got->has_value()) << got->error().to_string();
        EXPECT_TRUE((**got)->schema()->Equals(*r->schema()));
      }
    }
    // A further step must yield nothing, proving each case listed one step for every file.
    EXPECT_FALSE(r->next().has_value());
  }
}

}  // namespace
}  // namespace zeth
