#include "zeth/reader/leaf_decode.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/reader/reader_test_util.h"

namespace zeth::reader {
namespace {

using testing::json_array;

BlockMeta at(uint64_t offset, uint16_t column_id = 0) {
  BlockMeta m;
  m.offset = offset;
  m.column_id = column_id;
  return m;
}

// 20 payload bytes, then the footer of `blocks`.
std::vector<uint8_t> buffer_of(const std::vector<BlockMeta>& blocks, std::vector<uint8_t> payload) {
  Atlas atlas;
  atlas.blocks = blocks;
  auto footer = write_atlas(atlas);
  EXPECT_TRUE(footer.has_value());
  payload.insert(payload.end(), footer->begin(), footer->end());
  return payload;
}

TEST(ClaimBlockBytes, EachByteIsClaimedOnce) {
  // Blocks at 0, 10 and 15; the footer starts at 20.
  const std::vector<BlockMeta> blocks = {at(0), at(10), at(10), at(15), at(1000)};
  const auto buffer = buffer_of(blocks, std::vector<uint8_t>(20));
  std::vector<LeafBlocks> leaves = {{1, DtypeTag::Int64, {0, 1}}, {2, DtypeTag::Int64, {2, 3, 4}}};
  claim_block_bytes(buffer, blocks, leaves);
  EXPECT_EQ(leaves[0].block_bytes, 15u);  // 0..10 and 10..15
  EXPECT_EQ(leaves[1].block_bytes, 5u);   // 10 already claimed, 15..20, 1000 is past the footer
}

TEST(AsBinary, SameBytesAndRowsUnderTheBinaryType) {
  const auto utf8 = json_array(arrow::utf8(), R"(["a", "", "bcd", "e"])");
  const auto large = json_array(arrow::large_utf8(), R"(["a", "", "bcd", "e"])");
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> in;
    DtypeTag tag;
    std::shared_ptr<arrow::Array> expected;
  };
  const Case cases[] = {
      {"utf8 as binary", utf8, DtypeTag::Binary, json_array(arrow::binary(), R"(["a", "", "bcd", "e"])")},
      {"utf8 slice as large binary", utf8->Slice(1, 2), DtypeTag::LargeBinary,
       json_array(arrow::large_binary(), R"(["", "bcd"])")},
      {"large utf8 slice as binary", large->Slice(2, 2), DtypeTag::Binary,
       json_array(arrow::binary(), R"(["bcd", "e"])")},
      {"large utf8 as large binary", large, DtypeTag::LargeBinary,
       json_array(arrow::large_binary(), R"(["a", "", "bcd", "e"])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = as_binary(c.in, c.tag);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_TRUE((*got)->Equals(*c.expected)) << (*got)->ToString();
    EXPECT_TRUE((*got)->ValidateFull().ok());
  }
  auto refused = as_binary(json_array(arrow::int32(), "[1]"), DtypeTag::Binary);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Arrow);
}

}  // namespace
}  // namespace zeth::reader
