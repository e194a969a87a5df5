/*
 * Checks that block_rows gives the row count a decoder actually yields, and that it refuses the
 * same malformed blocks with the same error kinds and texts. Blocks come either from the encoders
 * or from the byte-by-byte Block builder. In the chunked ones, the directory and outer header are
 * deliberately set to wrong counts.
 */
#include "zeth/strings/string_rows.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/strings/cross_column_group.h"
#include "zeth/strings/string_block.h"
#include "zeth/strings/string_decoder.h"
#include "zeth/strings/string_encoder.h"
#include "zeth/strings/string_test_blocks.h"
#include "zeth/test_util.h"

namespace zeth::string_compressor {
namespace {

using testing::Block;
using testing::ByteVec;
using zeth::testing::fails_with;

std::shared_ptr<arrow::Array> strings(const std::vector<std::string>& rows) {
  arrow::StringBuilder b;
  for (const auto& r : rows) EXPECT_TRUE(b.Append(r).ok());
  return b.Finish().ValueOrDie();
}

// On an encoder failure the expectation fails and an empty vector is returned, so the case is
// refused later instead of dereferencing an empty result.
ByteVec encoded(const std::vector<std::string>& rows, uint8_t codec) {
  auto block = compress_string_array(*strings(rows), codec);
  EXPECT_TRUE(block.has_value());
  return block ? *block : ByteVec{};
}

// A chunked block of the chunks, its directory giving each `listed` rows
// and its header `header_rows`: neither is what the decoders go by.
ByteVec chunked(const std::vector<ByteVec>& chunks, uint32_t header_rows, uint32_t listed) {
  // The layout is code 15, then the chunk count, then one 8-byte entry (listed rows, byte size)
  // per chunk, and then the chunks back to back.
  Block b(15, header_rows);
  b.u32(static_cast<uint32_t>(chunks.size()));
  for (const auto& c : chunks) b.u32(listed).u32(static_cast<uint32_t>(c.size()));
  for (const auto& c : chunks) b.raw(c);
  return b;
}

// The rows counted from headers are the rows a decoder gives: of a block
// in each layout the encoder picks, of an empty block, of a chunked block
// whatever its directory says, and of a group's members.
TEST(StringBlockRows, AreWhatDecodingYields) {
  std::vector<std::string> many;
  for (int i = 0; i < 3000; ++i) many.push_back("row " + std::to_string(i % 97));
  const std::vector<std::string> few = {"JFK", "LGA", "EWR", "JFK"};
  auto group = compress_cross_column_group(std::vector<GroupMember>{{3, strings({"a", "b"})}, {5, strings({"c"})}}, 0);
  ASSERT_TRUE(group.has_value());
  struct Case {
    const char* name;
    ByteVec block;
    uint16_t member;
  };
  std::vector<Case> cases = {
      {"empty column", encoded({}, 0), 0},
      {"chunks", chunked({encoded(few, 0), encoded(many, 2)}, 1, 100), 0},
      {"a chunk of no rows", chunked({encoded(few, 0), Block(7, 0).u32(0).u32(0)}, 9, 9), 0},
      {"chunks in chunks", chunked({chunked({encoded(few, 3)}, 1, 1), encoded(few, 0)}, 1, 1), 0},
      {"group member 3", *group, 3},
      {"group member 5", *group, 5},
  };
  // Each codec gives a 4-row and a 3000-row block, so the count is checked for every layout the
  // encoder chooses at both sizes.
  for (uint8_t codec : {0, 2, 3}) {
    cases.push_back({"few rows", encoded(few, codec), 0});
    cases.push_back({"many rows", encoded(many, codec), 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decompress_to_arrow(c.block, DtypeTag::Utf8, 1, c.member);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(block_rows(c.block, c.member), static_cast<uint64_t>((*decoded)->length()));
    // Code 14 is the group, which decompress does not take; its memberless refusal is checked in
    // RefusesWhatNoDecoderReads.
    if (c.block[1] != 14) {
      auto rows = decompress(c.block);
      ASSERT_TRUE(rows) << rows.error().to_string();
      EXPECT_EQ(block_rows(c.block, std::nullopt), rows->rows.size());
    }
  }
}

// The buffer reader decodes a group block once and keeps, of members with
// the same column_id, the last.
TEST(StringBlockRows, AGroupCountsItsLastMemberOfAnId) {
  auto group =
      compress_cross_column_group(std::vector<GroupMember>{{3, strings({"a", "b"})}, {3, strings({"c"})}}, 0);
  ASSERT_TRUE(group.has_value());
  // Member 3 appears with 2 rows and then with 1, and the later one gives the answer 1.
  EXPECT_EQ(block_rows(*group, 3), 1u);
}

TEST(StringBlockRows, RefusesWhatNoDecoderReads) {
  auto group = compress_cross_column_group(std::vector<GroupMember>{{3, strings({"a", "b"})}}, 0);
  ASSERT_TRUE(group.has_value());
  struct Case {
    const char* name;
    ByteVec block;
    std::optional<uint16_t> member;
    ErrorKind kind;
    std::string text;
  };
  // "header cut short" is 4 bytes, short of the 6-byte header Block writes. The 9 group bytes hold
  // the header, the member count and the one id, but not its 4-byte row count. "chunk past the
  // end" reaches offset 18 after the header, the count and one entry, so taking 50 bytes needs 68.
  const Case cases[] = {
      {"empty", {}, 0, ErrorKind::InvalidFile, "invalid vorn file: not a String block"},
      {"integer block", {4, 0, 1, 0, 0, 0}, 0, ErrorKind::InvalidFile, "invalid vorn file: not a String block"},
      {"header cut short", {6, 7, 1, 0}, 0, ErrorKind::Io, "io error: failed to fill whole buffer"},
      {"unknown code", Block(99, 1), 0, ErrorKind::InvalidFile, "invalid vorn file: unknown string sub_strategy: 0x63"},
      {"group without the member", *group, 4, ErrorKind::InvalidFile,
       "invalid vorn file: cross-group block has no column_id 4"},
      {"group where none is taken", *group, std::nullopt, ErrorKind::InvalidFile,
       "invalid vorn file: unknown string sub_strategy: 0x0e"},
      {"group members cut short", ByteVec(group->begin(), group->begin() + 9), 3, ErrorKind::Io,
       "io error: failed to fill whole buffer"},
      {"group in a chunk", chunked({*group}, 2, 2), 3, ErrorKind::InvalidFile,
       "invalid vorn file: cross-column group block inside a chunked block"},
      {"chunk past the end", Block(15, 1).u32(1).u32(1).u32(50), 0, ErrorKind::BufferOverflow,
       "buffer overflow: need 68 bytes, have 18"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(fails_with(block_rows(c.block, c.member), c.kind, c.text)) << c.name;
  }
  ByteVec deep = encoded({"x"}, 0);
  // This wraps kMaxChunkNesting + 1 times. The outermost block is at depth 0, so the innermost
  // wrapper sits at depth kMaxChunkNesting, and that depth is refused.
  for (int i = 0; i <= kMaxChunkNesting; ++i) deep = chunked({deep}, 1, 1);
  EXPECT_TRUE(fails_with(block_rows(deep, 0), ErrorKind::InvalidFile,
                         "invalid vorn file: chunked blocks nested more than 16 deep"));
}

}  // namespace
}  // namespace zeth::string_compressor
