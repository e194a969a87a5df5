/*
 * Checks three things: that each CoreError constructor yields the expected display text, debug
 * text and cause flag; that in_file puts a file path in front of an error's text exactly once; and
 * that ByteCursor handles failures in a fixed way. A fixed-width read past the end is an
 * end-of-file error, a declared length past the end is a buffer overflow, and neither failure
 * moves the cursor.
 */
#include "zeth/error.h"

#include <gtest/gtest.h>

#include "zeth/byte_cursor.h"

namespace zeth {
namespace {

// Each case lists one constructor's display text, its debug text and whether it has a cause. Only
// the Arrow and Io variants carry a cause.
TEST(CoreError, DisplayDebugAndCause) {
  struct Case {
    CoreError error;
    const char* display;
    const char* debug;
    bool has_cause;
  };
  // InvalidInput and UnsupportedType display their text bare, with no prefix. The other variants
  // put a fixed prefix before the text or the numbers.
  const Case cases[] = {
      {CoreError::invalid_file("bad \"x\""), "invalid vorn file: bad \"x\"",
       "InvalidFile(\"bad \\\"x\\\"\")", false},
      {CoreError::unsupported_width(65), "unsupported bit width: 65", "UnsupportedWidth(65)", false},
      {CoreError::buffer_overflow(14, 9), "buffer overflow: need 14 bytes, have 9",
       "BufferOverflow { needed: 14, have: 9 }", false},
      {CoreError::value_overflow(u128{1} << 64, 8),
       "value 18446744073709551616 overflows frame-of-reference slab (width=8)",
       "ValueOverflow { value: 18446744073709551616, width: 8 }", false},
      {CoreError::arrow(ArrowError{"Invalid", "bad length"}), "arrow error: bad length",
       "Arrow(Invalid(\"bad length\"))", true},
      {CoreError::lz4("corrupt"), "lz4 error: corrupt", "Lz4(\"corrupt\")", false},
      {CoreError::eof(), "io error: failed to fill whole buffer",
       "Io(Error { kind: UnexpectedEof, message: \"failed to fill whole buffer\" })", true},
      {CoreError::io(IoError::from_errno(2)), "io error: No such file or directory (os error 2)",
       "Io(Os { code: 2, message: \"No such file or directory\" })", true},
      {CoreError::internal("zstd compress: x\n"), "internal: zstd compress: x\n",
       "Internal(\"zstd compress: x\\n\")", false},
      {CoreError::schema_evolution("no"), "schema evolution rejected: no",
       "SchemaEvolution(\"no\")", false},
      {CoreError::field_missing("f"), "field missing: f", "FieldMissing(\"f\")", false},
      {CoreError::unsupported_type("no Float16"), "no Float16", "UnsupportedType(\"no Float16\")", false},
      {CoreError::invalid_input("no nulls"), "no nulls", "InvalidInput(\"no nulls\")", false},
      {CoreError::schema_mismatch("x"), "schema mismatch: x", "SchemaMismatch(\"x\")", false},
  };
  // SCOPED_TRACE tags any failing expectation with the case's display text, so a failure report
  // names its row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.has_cause(), c.has_cause);
  }
  // The cause of eof() is an IoError whose kind is UnexpectedEof. That is how a caller tells a
  // short read apart from an OS error.
  EXPECT_EQ(CoreError::eof().io_cause()->kind, IoError::Kind::UnexpectedEof);
  // The u128 maximum, 2^128 - 1, must print in full as 39 decimal digits.
  EXPECT_EQ(u128_to_string(kU128Max), "340282366920938463463374607431768211455");
  // 1 << 127 cast to i128 is the most negative i128, which cannot be negated within i128. This
  // checks that the signed formatter still prints its sign and digits.
  EXPECT_EQ(i128_to_string(static_cast<i128>(u128{1} << 127)),
            "-170141183460469231731687303715884105728");
}

// An error about one file: the path goes in front of the text (of the Io
// cause for Io, keeping its errno for the caller), is never doubled, and the
// variants without text keep their display text.
TEST(CoreError, InFile) {
  // This error already names a.vorn, so in_file must leave it unchanged and must not put d/x.vorn
  // in front.
  const CoreError about_a = CoreError::io(IoError::from_errno(2).about("a.vorn"));
  struct Case {
    const char* name;
    CoreError error;
    CoreError expected;
    const char* display;
  };
  // BufferOverflow has no text of its own to prefix. in_file turns it into InvalidFile and places
  // the path before the overflow's display text.
  const Case cases[] = {
      {"InvalidFile", CoreError::invalid_file("bad magic"), CoreError::invalid_file("d/x.vorn: bad magic"),
       "invalid vorn file: d/x.vorn: bad magic"},
      {"Internal", CoreError::internal("zstd decompress: e"), CoreError::internal("d/x.vorn: zstd decompress: e"),
       "internal: d/x.vorn: zstd decompress: e"},
      {"InvalidInput", CoreError::invalid_input("bad"), CoreError::invalid_input("d/x.vorn: bad"), "d/x.vorn: bad"},
      {"Lz4", CoreError::lz4("corrupt"), CoreError::lz4("d/x.vorn: corrupt"), "lz4 error: d/x.vorn: corrupt"},
      {"Arrow", CoreError::arrow(ArrowError{"Invalid", "bad"}), CoreError::arrow(ArrowError{"Invalid", "d/x.vorn: bad"}),
       "arrow error: d/x.vorn: bad"},
      {"Io with an errno", CoreError::io(IoError::from_errno(2)),
       CoreError::io(IoError{IoError::Kind::Os, 2, "No such file or directory", "d/x.vorn"}),
       "io error: d/x.vorn: No such file or directory (os error 2)"},
      {"Io cut short", CoreError::eof(),
       CoreError::io(IoError{IoError::Kind::UnexpectedEof, 0, "failed to fill whole buffer", "d/x.vorn"}),
       "io error: d/x.vorn: failed to fill whole buffer"},
      {"Io that names its file already", about_a, about_a, "io error: a.vorn: No such file or directory (os error 2)"},
      {"BufferOverflow", CoreError::buffer_overflow(14, 9),
       CoreError::invalid_file("d/x.vorn: buffer overflow: need 14 bytes, have 9"),
       "invalid vorn file: d/x.vorn: buffer overflow: need 14 bytes, have 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row uses the same path, so each expected value differs from its input only in where
    // the path goes.
    const CoreError got = in_file(c.error, "d/x.vorn");
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(got.to_string(), c.display);
  }
  // A path held by an Io error shows in debug text as a path field after the message.
  EXPECT_EQ(about_a.debug(), "Io(Os { code: 2, message: \"No such file or directory\", path: \"a.vorn\" })");
}

// The cursor runs over six bytes, so the failures below happen at known offsets.
TEST(ByteCursor, ShortFixedReadsAreEofAndDeclaredLengthsOverflow) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  ByteCursor cur(bytes);
  // The bytes 1 then 2 read as 0x0201, so read_u16 is little-endian and leaves the cursor at 2.
  ASSERT_EQ(*cur.read_u16(), 0x0201);
  // Only four bytes remain, and read_u64 needs eight, so this read fails as end of file.
  auto r = cur.read_u64();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::eof());
  EXPECT_EQ(cur.position(), 2u);  // a failed read consumes nothing
  // take(9) at position 2 would end at 11, past the 6 bytes. The error reports needed 11 and have
  // 6, counting from the start of the buffer.
  auto t = cur.take(9);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), CoreError::buffer_overflow(11, 6));
  // Position plus SIZE_MAX cannot be represented, so the test checks only the error kind and not
  // the numbers.
  auto t2 = cur.take(SIZE_MAX);
  ASSERT_FALSE(t2);
  EXPECT_EQ(t2.error().kind(), ErrorKind::BufferOverflow);
  // The failed reads and takes left the cursor at 2, so exactly four bytes remain to take.
  ASSERT_EQ(cur.take(4)->size(), 4u);
  EXPECT_TRUE(cur.at_end());
}

}  // namespace
}  // namespace zeth
