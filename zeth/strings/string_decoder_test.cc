/*
 * Checks the String block decoders end to end. It builds blocks byte by byte with the test helpers
 * (Block, section, u64_stream and the lz4, zstd and brotli wrappers) and decodes them through
 * decompress, decompress_to_arrow and decompress_cross_column_group. Each well-formed block goes
 * to the row decoder and to the Arrow decoder under four dtypes, and both must give the same rows.
 * The other tests cut blocks short, wrap layouts in chunks and groups, feed malformed bytes and
 * set caller limits. Most of them pin the exact error text each decoder returns.
 */
#include "zeth/strings/string_decoder.h"

#include <arrow/array.h>
#include <arrow/type.h>
#include <gtest/gtest.h>

#include "zeth/strings/cross_column_group.h"
#include "zeth/strings/string_test_blocks.h"

namespace zeth::string_compressor {
namespace {

using namespace testing;  // NOLINT: the hand-built block helpers
using Rows = std::vector<std::string>;

// The raw zstd dictionary of the dictionary layouts: zstd takes any bytes
// that do not start with its dictionary magic as plain content.
const ByteVec kDict = bytes_of("quick brown fox jumps over the lazy dog; red green blue apple banana");

// Decodes `block` with both decoders and every dtype that matters.
void expect_rows(const ByteVec& block, const Rows& rows, const std::string& name) {
  // The row decoder must consume the block exactly. An end equal to block.size() shows that no
  // trailing bytes are left unread.
  auto list = decompress(block);
  ASSERT_TRUE(list.has_value()) << name << ": " << list.error().to_string();
  EXPECT_EQ(list->rows, rows) << name;
  EXPECT_EQ(list->end, block.size()) << name;
  // Mode 1 with column 0 is passed for every block. The header documents mode and column_id only
  // for cross-column group blocks, and none of these cases is one.
  for (DtypeTag dtype : {DtypeTag::Utf8, DtypeTag::LargeUtf8, DtypeTag::Binary, DtypeTag::LargeBinary}) {
    auto array = decompress_to_arrow(block, dtype, 1, 0);
    ASSERT_TRUE(array.has_value()) << name << ": " << array.error().to_string();
    // Binary and LargeBinary still expect STRING. Only LargeUtf8 maps to LARGE_STRING.
    const auto want = dtype == DtypeTag::LargeUtf8 ? arrow::Type::LARGE_STRING : arrow::Type::STRING;
    EXPECT_EQ((*array)->type_id(), want) << name;
    EXPECT_EQ((*array)->null_count(), 0) << name;
    // Validate is Arrow's structural check, not ValidateFull. Rows that are not valid UTF-8, such
    // as those of kRaw, still pass it.
    EXPECT_TRUE((*array)->Validate().ok()) << name;
    EXPECT_EQ(arrow_rows(**array), rows) << name << " " << static_cast<int>(dtype);
  }
}

const Rows kRaw = {"abc", "", "d\xff\xfe\x00g", "hello"};  // empty and non-UTF-8 rows

// A four-row raw layout: an offsets section from offsets_of(kRaw), then the compressed data
// section. The cases use code 7 with lz4, 8 with zstd and 16 with brotli.
ByteVec raw_v2(uint8_t code, const ByteVec& data) {
  return Block(code, 4).section(u64_stream(offsets_of(kRaw))).section(data);
}

// FSST rows over the table {"ab", "xyz", "q"} (codes 0, 1, 2; 255 escapes).
const std::vector<std::string> kSymbols = {"ab", "xyz", "q"};
const Rows kFsstRows = {"abxyz", std::string("q!\0", 3), "", "ab\xff"};
// Decoded against kSymbols with offsets 0,2,7,7,10. Row 0 is codes 0 and 1, giving "ab" + "xyz".
// Row 1 is code 2 followed by two escapes, giving "q", "!" and a NUL byte. Row 2 is empty. Row 3
// is code 0 followed by an escaped 0xff.
const std::string kCodes = std::string("\x00\x01", 2) + std::string("\x02\xff!\xff\x00", 5) + "" +
                           std::string("\x00\xff\xff", 3);
// There is one more offset than there are rows, and each offset is the end of its row in kCodes.
// The equal neighbours 7,7 give the empty row.
const std::vector<uint64_t> kCodeOffsets = {0, 2, 7, 7, 10};

// pad is passed on to fsst_table and is used only by the padded-table cases.
ByteVec fsst_block(uint8_t code, const ByteVec& data, size_t pad = 0) {
  return Block(code, 4).fsst_table(kSymbols, pad).section(u64_stream(kCodeOffsets)).section(data);
}

// Front-coded rows: shared prefixes, a reset, an empty last row.
const Rows kFront = {"apple", "applesauce", "apply", "banana", ""};
// Each row is written as a shared-prefix length byte, a suffix length byte and the suffix. "apple"
// comes first, then 5 shared bytes plus "sauce", then the first 4 bytes "appl" of "applesauce"
// plus "y". A reset to 0 gives "banana", and 0 with no suffix gives the empty last row.
ByteVec front_stream() {
  ByteVec s;
  auto row = [&](uint8_t shared, std::string_view suffix) {
    s.push_back(shared);
    s.push_back(static_cast<uint8_t>(suffix.size()));
    s.insert(s.end(), suffix.begin(), suffix.end());
  };
  row(0, "apple");
  row(5, "sauce");
  row(4, "y");
  row(0, "banana");
  row(0, "");
  return s;
}
// The same stream as a std::string, for the compress helpers that take text.
std::string front_text() {
  ByteVec s = front_stream();
  return {s.begin(), s.end()};
}

// Four rows over two entries. The block holds a u32 entry count, each entry as its own section,
// then one u64 index per row, so indices 0,1,1,0 give red, green, green, red.
ByteVec dictionary_block() {
  return Block(0, 4).u32(2).section("red").section("green").section(u64_stream({0, 1, 1, 0}));
}

// Appends a directory entry to dir (the claimed row count, then the chunk's byte size) and appends
// the chunk's bytes to body.
ByteVec chunk_of(const ByteVec& block, uint32_t rows_claimed, ByteWriter& dir, ByteVec& body) {
  dir.u32(rows_claimed);
  dir.u32(static_cast<uint32_t>(block.size()));
  body.insert(body.end(), block.begin(), block.end());
  return block;
}

// Three chunks of different layouts; the directory's row counts are wrong
// on purpose (they are not read).
ByteVec chunked_block() {
  ByteWriter dir;
  ByteVec body;
  chunk_of(dictionary_block(), 99, dir, body);
  chunk_of(raw_v2(7, lz4_data(joined(kRaw))), 0, dir, body);
  chunk_of(Block(13, 5).u8(1).section(lz4_data(front_text())), 7, dir, body);
  // The header's 13 rows are the sum of the real chunk rows, 4 + 4 + 5. After the chunk count of 3
  // come the directory entries, then all chunk bodies in the same order.
  return Block(15, 13).u32(3).raw(ByteWriter(dir).finish()).raw(body);
}

TEST(StringDecoder, HandBuiltBlocksOfEveryLayout) {
  Rows v1 = {"abc", "", "defgh"};
  // The offsets 0,3,3,8 as little-endian u32 split "abcdefgh" into "abc", "" and "defgh". The two
  // trailing bytes form no whole u32, and the decoder must ignore them.
  ByteVec v1_offsets = {0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 0xAA, 0xBB};  // a partial u32 after them
  // Offset 9 is a fifth offset for three rows. With data "abcdefghi" the block still decodes to
  // the same three rows, so surplus offsets are tolerated, while too few fail (see
  // MalformedBlocks).
  ByteVec v1_more = {0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0};    // one offset too many
  const std::string v1_text(v1_offsets.begin(), v1_offsets.end()), v1_more_text(v1_more.begin(), v1_more.end());
  // The rows follow chunk order: the four dictionary rows, then kRaw, then kFront.
  Rows chunked_rows = {"red", "green", "green", "red"};
  chunked_rows.insert(chunked_rows.end(), kRaw.begin(), kRaw.end());
  chunked_rows.insert(chunked_rows.end(), kFront.begin(), kFront.end());
  Rows group_rows = {"x1", "x2", "y1"};

  struct Case {
    std::string name;
    ByteVec block;
    Rows rows;
  };
  // Each case pairs a layout code, Block's first argument, with the rows both decoders must
  // produce. In the "lengths 3 5 4 0" case the entries total 12 bytes, which is 4 × 3, yet the
  // entries must not be treated as one length.
  const Case cases[] = {
      {"dictionary", dictionary_block(), {"red", "green", "green", "red"}},
      // Entries of one length take a faster path; these four only add up
      // to four times the first one's length.
      {"dictionary, lengths 3 5 4 0",
       Block(0, 6).u32(4).section("red").section("green").section("cyan").section("").section(
           u64_stream({0, 1, 2, 3, 2, 0})),
       {"red", "green", "cyan", "", "cyan", "red"}},
      {"dictionary, one length", Block(0, 5).u32(3).section("JFK").section("LGA").section("EWR").section(
                                     u64_stream({2, 2, 0, 1, 2})),
       {"EWR", "EWR", "JFK", "LGA", "EWR"}},
      {"raw v1 lz4", Block(1, 3).section(lz4_data(v1_text)).section(lz4_data("abcdefgh")), v1},
      {"raw v1 zstd", Block(2, 3).section(zstd_data(v1_more_text)).section(zstd_data("abcdefghi")), v1},
      {"raw_v2 lz4", raw_v2(7, lz4_data(joined(kRaw))), kRaw},
      {"raw_v2 zstd", raw_v2(8, zstd_data(joined(kRaw))), kRaw},
      {"raw_brotli", raw_v2(16, brotli_data(joined(kRaw))), kRaw},
      {"raw_v2 offsets not from 0", Block(7, 2).section(u64_stream({2, 5, 8})).section(lz4_data("XXabcdef")),
       {"abc", "def"}},
      {"fsst lz4, 3 symbols", fsst_block(9, lz4_data(kCodes)), kFsstRows},
      {"fsst zstd", fsst_block(10, zstd_data(kCodes)), kFsstRows},
      {"fsst_brotli, padded table", fsst_block(17, brotli_data(kCodes), 5), kFsstRows},
      {"fsst, empty table", Block(9, 1).fsst_table({}).section(u64_stream({0, 4})).section(lz4_data("\xff" "a\xff" "b")),
       {"ab"}},
      {"raw_zstd_dict",
       Block(11, 4).section(kDict).section(u64_stream(offsets_of(kRaw))).section(zstd_dict_data(joined(kRaw), kDict)),
       kRaw},
      {"fsst_zstd_dict, padded table",
       Block(12, 4)
           .fsst_table(kSymbols, 3)
           .section(kDict)
           .section(u64_stream(kCodeOffsets))
           .section(zstd_dict_data(kCodes, kDict)),
       kFsstRows},
      {"front-coded lz4", Block(13, 5).u8(1).section(lz4_data(front_text())), kFront},
      {"front-coded zstd", Block(13, 5).u8(2).section(zstd_data(front_text())), kFront},
      {"front-coded brotli", Block(13, 5).u8(3).section(brotli_data(front_text())), kFront},
      {"chunked, three chunks", chunked_block(), chunked_rows},
  };
  for (const Case& c : cases) expect_rows(c.block, c.rows, c.name);
}

TEST(StringDecoder, EveryTruncationFails) {
  // One block per family: the dictionary, zstd raw_v2, lz4 FSST, brotli front-coded, and the
  // chunked block that nests three layouts.
  const ByteVec blocks[] = {dictionary_block(), raw_v2(8, zstd_data(joined(kRaw))), fsst_block(9, lz4_data(kCodes)),
                            Block(13, 5).u8(3).section(brotli_data(front_text())), chunked_block()};
  for (const ByteVec& block : blocks) {
    // len stops at block.size() - 1, so every proper prefix, down to the empty one, must fail in
    // both decoders. block[1] in the message is the code byte.
    for (size_t len = 0; len < block.size(); ++len) {
      const Bytes prefix(block.data(), len);
      EXPECT_FALSE(decompress(prefix).has_value()) << "code " << int(block[1]) << " cut at " << len;
      EXPECT_FALSE(decompress_to_arrow(prefix, DtypeTag::Utf8, 0, 0).has_value())
          << "code " << int(block[1]) << " cut at " << len;
    }
  }
}

// Rows decode one after the other, the Arrow decoder in parallel from 8,192
// rows on: both must give the same rows.
TEST(StringDecoder, ParallelFsstDecodingMatchesTheRowDecoder) {
  // 20,000 rows lies well above 8,192, so the Arrow decoder takes its parallel path while the row
  // decoder goes row by row.
  const uint32_t n = 20000;
  std::string codes;
  std::vector<uint64_t> offsets{0};
  Rows rows;
  for (uint32_t i = 0; i < n; ++i) {
    std::string row;
    // Row i holds i % 7 items, and item k is chosen by (i + k) % 4. Values 0 to 2 emit that symbol
    // code, and 3 emits the escape 0xff followed by the literal 'A' + i % 26. For i = 2 that is
    // code 2 and then an escaped 'C', so the row is "qC". Row 0 is empty.
    for (uint32_t k = 0; k < i % 7; ++k) {
      const uint32_t pick = (i + k) % 4;
      if (pick == 3) {
        codes += '\xff';
        codes += static_cast<char>('A' + i % 26);
        row += static_cast<char>('A' + i % 26);
      } else {
        codes += static_cast<char>(pick);
        row += kSymbols[pick];
      }
    }
    rows.push_back(row);
    // offsets records the end of each row in codes, after the leading 0.
    offsets.push_back(codes.size());
  }
  // Code 10 is the zstd FSST layout, as in the "fsst zstd" case.
  const ByteVec block = Block(10, n).fsst_table(kSymbols).section(u64_stream(offsets)).section(zstd_data(codes));
  expect_rows(block, rows, "20,000 FSST rows");
}

TEST(StringDecoder, EmptyAndZeroRowBlocks) {
  struct Case {
    const char* name;
    ByteVec block;
    std::optional<size_t> rows_end;  // nullopt: the row decoder fails with Io
  };
  // Every header here but the chunked one claims 0 rows. The tag 6 and the code byte come first,
  // then the u32 row count.
  const Case cases[] = {
      {"the empty column", {6, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 14},
      {"dictionary, header only", {6, 0, 0, 0, 0, 0}, 6},
      {"code 9, 10 bytes", {6, 9, 0, 0, 0, 0, 1, 2, 3, 4}, std::nullopt},
      {"unknown code 99, 14 bytes", {6, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 14},
      {"chunked, no chunks", Block(15, 3).u32(0), std::nullopt},
  };
  // The row decoder accepts the zero-row blocks with codes 7, 0 and 99 and stops at the given end:
  // 14 bytes for codes 7 and 99, and only the 6-byte header for the dictionary.
  for (const Case& c : cases) {
    auto list = decompress(c.block);
    if (c.rows_end) {
      ASSERT_TRUE(list.has_value()) << c.name << ": " << list.error().to_string();
      EXPECT_TRUE(list->rows.empty()) << c.name;
      EXPECT_EQ(list->end, *c.rows_end) << c.name;
    } else if (c.block[1] == 9) {
      ASSERT_FALSE(list.has_value()) << c.name;
      EXPECT_EQ(list.error(), CoreError::eof()) << c.name;
    }
    // Every case, including those the row decoder rejects, must give the Arrow decoder an empty,
    // valid array of the dtype's string type.
    for (DtypeTag dtype : {DtypeTag::Utf8, DtypeTag::LargeUtf8}) {
      auto array = decompress_to_arrow(c.block, dtype, 0, 0);
      ASSERT_TRUE(array.has_value()) << c.name << ": " << array.error().to_string();
      EXPECT_EQ((*array)->length(), 0) << c.name;
      EXPECT_EQ((*array)->type_id(), dtype == DtypeTag::LargeUtf8 ? arrow::Type::LARGE_STRING : arrow::Type::STRING);
      EXPECT_TRUE((*array)->Validate().ok()) << c.name;
    }
  }
  // A chunked block that lists no chunks has no rows in either decoder.
  auto none = decompress(Block(15, 3).u32(0).bytes());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->end, 10u);
}

// Layout: a u8 member count, all member ids as u16, then all member row counts as u32, then the
// inner block as one section. The header row count is the sum of the member rows.
ByteVec group_block(const ByteVec& inner, std::vector<std::pair<uint16_t, uint32_t>> members) {
  uint32_t total = 0;
  for (auto [id, rows] : members) total += rows;
  Block b(14, total);
  b.u8(static_cast<uint8_t>(members.size()));
  for (auto [id, rows] : members) b.u16(id);
  for (auto [id, rows] : members) b.u32(rows);
  return b.section(inner);
}

TEST(StringDecoder, CrossColumnGroupMembers) {
  const ByteVec inner = Block(7, 3).section(u64_stream({0, 2, 4, 6})).section(lz4_data("x1x2y1"));
  // Members take consecutive inner rows: id 3 gets rows 0 and 1, id 5 gets row 2, and id 9 gets
  // none.
  const ByteVec block = group_block(inner, {{3, 2}, {5, 1}, {9, 0}});
  for (DtypeTag dtype : {DtypeTag::Utf8, DtypeTag::LargeUtf8}) {
    auto members = decompress_cross_column_group(block, dtype);
    ASSERT_TRUE(members.has_value()) << members.error().to_string();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_EQ((*members)[0].column_id, 3);
    EXPECT_EQ(arrow_rows(*(*members)[0].array), (Rows{"x1", "x2"}));
    EXPECT_EQ((*members)[1].column_id, 5);
    EXPECT_EQ(arrow_rows(*(*members)[1].array), (Rows{"y1"}));
    EXPECT_EQ((*members)[2].column_id, 9);  // zero rows keep their place
    EXPECT_EQ((*members)[2].array->length(), 0);
    EXPECT_EQ((*members)[1].array->type_id(),
              dtype == DtypeTag::LargeUtf8 ? arrow::Type::LARGE_STRING : arrow::Type::STRING);
  }
  struct Case {
    uint16_t mode, column_id;
    Rows rows;
    std::string error;
  };
  const Case selections[] = {
      {1, 5, {"y1"}, ""},
      {1, 3, {"x1", "x2"}, ""},
      {0, 5, {"x1", "x2"}, ""},  // any mode but 1: the first member
      {7, 4, {"x1", "x2"}, ""},
      {1, 4, {}, "invalid vorn file: cross-group block has no column_id 4"},
  };
  // Mode 1 selects by id and fails when the id is absent. Modes 0 and 7 both return the first
  // member whatever column_id says.
  for (const Case& c : selections) {
    auto a = decompress_to_arrow(block, DtypeTag::Utf8, c.mode, c.column_id);
    if (c.error.empty()) {
      ASSERT_TRUE(a.has_value()) << a.error().to_string();
      EXPECT_EQ(arrow_rows(**a), c.rows);
    } else {
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error().to_string(), c.error);
    }
  }
  // A group with no members has a header row count of 0, yet the Arrow decoder rejects it as
  // InvalidFile rather than returning an empty array.
  auto empty = decompress_to_arrow(group_block(inner, {}), DtypeTag::Utf8, 0, 0);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind(), ErrorKind::InvalidFile);
}

// Every way a block can be malformed that we know of ends in an error
// value: no crash, no read outside the block, no huge allocation (this
// table also runs under ASan and UBSan).
TEST(StringDecoder, MalformedBlocks) {
  enum Path { Both, RowsOnly, ArrowOnly };
  struct Case {
    const char* name;
    ByteVec block;
    std::string error;  // display text, or a prefix of it when it ends in '*'
    Path path = Both;
  };
  auto matches = [](const CoreError& e, const std::string& want) {
    // A trailing '*' turns the expected text into a prefix. This serves errors whose tail comes
    // from a library, such as the zstd dictionary case.
    if (!want.empty() && want.back() == '*') return e.to_string().starts_with(want.substr(0, want.size() - 1));
    return e.to_string() == want;
  };
  const ByteVec raw_ok = raw_v2(7, lz4_data(joined(kRaw)));
  // A one-row raw_v2 block holding "ab". It is reused as the innermost chunk and as the contents
  // of the groups.
  const ByteVec inner = Block(7, 1).section(u64_stream({0, 2})).section(lz4_data("ab"));
  // 17 chunked blocks, each the only chunk of the one around it.
  ByteVec deep = inner;
  // Each wrap is a one-chunk chunked block: chunk count 1, directory rows 1, and the size of the
  // block inside.
  for (int i = 0; i < 17; ++i) deep = Block(15, 1).u32(1).u32(1).u32(static_cast<uint32_t>(deep.size())).raw(deep);
  ByteVec truncated_zstd = zstd_data(joined(kRaw));
  truncated_zstd.resize(truncated_zstd.size() - 3);
  ByteVec truncated_brotli = brotli_data(std::string(3000, 'x') + joined(kRaw));
  // Halving the brotli stream makes it stop before its end.
  truncated_brotli.resize(truncated_brotli.size() / 2);
  ByteVec lz4_lie = lz4_data(joined(kRaw));
  lz4_lie[3] = 1;  // declares 2^24 more bytes than the block can expand to
  // The message counts the block as lz4_lie's size less 4 bytes. It gives the declared size as the
  // true text length plus 2^24.
  const std::string lz4_lie_text = "lz4 error: declared size " + std::to_string(16777216 + joined(kRaw).size()) +
                                   " is more than a block of " + std::to_string(lz4_lie.size() - 4) +
                                   " bytes can expand to";
  std::string bad_code = kCodes;
  // Code 5 in row 0 names no symbol, because the table defines only codes 0 to 2.
  bad_code[1] = 5;
  // 18 bytes come before raw_ok: the 6-byte header plus the chunk count, directory rows and size
  // at 4 bytes each. The size claims one byte more than follows.
  const std::string chunk_past_end = "buffer overflow: need " + std::to_string(18 + raw_ok.size() + 1) +
                                     " bytes, have " + std::to_string(18 + raw_ok.size());
  // The 17 bytes are the 6-byte header, the u8 member count, the u16 id, the u32 member rows and
  // the u32 length of 500, so the decoder needs 17 + 500 = 517.
  const std::string inner_past_end = "buffer overflow: need 517 bytes, have " + std::to_string(17 + inner.size());
  ByteVec bad_zstd_dict = {0x37, 0xA4, 0x30, 0xEC, 1, 2, 3, 4, 5, 6, 7, 8};  // the magic, then junk

  // Worked example for the first section case: it needs 1010 bytes, the 6-byte header plus the
  // 4-byte length plus 1000, but the block has only 13. In the "2^31 - 1 rows" case, count+1 is
  // printed as 2147483648, past the int32 range, without wrapping.
  const Case cases[] = {
      // Headers.
      {"empty", {}, "invalid vorn file: not a String block"},
      {"integer block tag", {5, 0, 1, 0, 0, 0}, "invalid vorn file: not a String block"},
      {"tag alone", {6}, "io error: failed to fill whole buffer"},
      {"header cut short", {6, 7, 1, 0, 0}, "io error: failed to fill whole buffer"},
      {"code 3", Block(3, 1), "invalid vorn file: unknown string sub_strategy: 0x03"},
      {"code 99", Block(99, 1), "invalid vorn file: unknown string sub_strategy: 0x63"},
      {"group to the row decoder", group_block(inner, {{1, 1}}), "invalid vorn file: unknown string sub_strategy: 0x0e",
       RowsOnly},
      // Sections and counts.
      {"offsets section past the end", Block(7, 4).u32(1000).raw({1, 2, 3}), "buffer overflow: need 1010 bytes, have 13"},
      {"data section missing", Block(7, 4).section(u64_stream(offsets_of(kRaw))), "io error: failed to fill whole buffer"},
      {"too few offsets", Block(7, 4).section(u64_stream({0, 3, 3, 9})).section(lz4_data(joined(kRaw))),
       "invalid vorn file: string raw_v2 offsets length 4 != count+1 5"},
      {"too many offsets", Block(7, 2).section(u64_stream({0, 1, 2, 3, 4})).section(lz4_data("abcd")),
       "invalid vorn file: string raw_v2 offsets length 5 != count+1 3"},
      {"decreasing offsets", Block(7, 2).section(u64_stream({0, 3, 2})).section(lz4_data("abc")),
       "invalid vorn file: raw_v2 offsets out of range"},
      {"offset past the data", Block(8, 2).section(u64_stream({0, 3, 4})).section(zstd_data("abc")),
       "invalid vorn file: raw_v2 offsets out of range"},
      {"raw_brotli count, rows", Block(16, 2).section(u64_stream({0, 1})).section(brotli_data("ab")),
       "invalid vorn file: raw_brotli offsets length 2 != count+1 3", RowsOnly},
      {"raw_brotli count, Arrow", Block(16, 2).section(u64_stream({0, 1})).section(brotli_data("ab")),
       "invalid vorn file: raw_brotli to_arrow offsets length 2 != count+1 3", ArrowOnly},
      {"fsst_brotli count, rows", Block(17, 2).fsst_table(kSymbols).section(u64_stream({0})).section(brotli_data("")),
       "invalid vorn file: fsst_brotli offsets length 1 != count+1 3", RowsOnly},
      {"fsst_brotli count, Arrow", Block(17, 2).fsst_table(kSymbols).section(u64_stream({0})).section(brotli_data("")),
       "invalid vorn file: fsst_brotli to_arrow offsets length 1 != count+1 3", ArrowOnly},
      {"raw_zstd_dict count", Block(11, 1).section(kDict).section(u64_stream({0})).section(zstd_dict_data("a", kDict)),
       "invalid vorn file: raw_zstd_dict offsets length 1 != count+1 2"},
      {"raw_zstd_dict range", Block(11, 1).section(kDict).section(u64_stream({0, 5})).section(zstd_dict_data("a", kDict)),
       "invalid vorn file: raw_zstd_dict offsets out of range"},
      {"header claims 2^32 - 1 rows", Block(7, 0xFFFFFFFF).section(u64_stream({0, 1})).section(lz4_data("a")),
       "invalid vorn file: string block of 4294967295 rows, more than 2147483647"},
      {"2^31 - 1 rows, two offsets", Block(7, 0x7FFFFFFF).section(u64_stream({0, 1})).section(lz4_data("a")),
       "invalid vorn file: string raw_v2 offsets length 2 != count+1 2147483648"},
      // FSST.
      {"code naming no symbol", fsst_block(9, lz4_data(bad_code)),
       "invalid vorn file: fsst: code 5 names no symbol (the table has 3)"},
      {"escape ending a row", Block(9, 2).fsst_table(kSymbols).section(u64_stream({0, 2, 3})).section(lz4_data(std::string("\x00\xff\x01", 3))),
       "invalid vorn file: fsst: escape without a literal at the end of a row"},
      {"fsst offsets out of range", Block(9, 1).fsst_table(kSymbols).section(u64_stream({0, 9})).section(lz4_data("\x01")),
       "invalid vorn file: fsst offsets out of range"},
      {"fsst offsets count", Block(10, 1).fsst_table(kSymbols).section(u64_stream({0})).section(zstd_data("")),
       "invalid vorn file: fsst offsets length 1 != count+1 2"},
      {"fsst table empty", Block(9, 1).u16(0).section(u64_stream({0, 0})).section(lz4_data("")),
       "invalid vorn file: fsst table: empty"},
      {"fsst table truncated", Block(9, 1).u16(10).u8(2).raw(ByteVec(9, 2)), "invalid vorn file: fsst table: truncated"},
      {"fsst table size mismatch", Block(9, 1).fsst_table({"a"}, 1).section(u64_stream({0, 1})).section(lz4_data(std::string(1, '\0'))),
       "invalid vorn file: fsst table size mismatch"},
      {"fsst table: bad symbol length, padded", Block(9, 1).u16(11).u8(1).u8(0).raw(ByteVec(9, 0)).section(u64_stream({0, 0})).section(lz4_data("")),
       "invalid vorn file: fsst table: symbol 0 has length 0"},
      {"fsst table out of order", Block(10, 1).fsst_table({"a", "bc"}).section(u64_stream({0, 1})).section(zstd_data(std::string(1, '\0'))),
       "invalid vorn file: fsst table: symbol 1 of 2 bytes follows the one-byte symbols"},
      // Dictionary.
      {"index equal to k", Block(0, 2).u32(2).section("a").section("b").section(u64_stream({1, 2})),
       "invalid vorn file: string dict index 2 out of range"},
      {"fewer indices than rows", Block(0, 4).u32(1).section("a").section(u64_stream({0, 0, 0})),
       "invalid vorn file: string dict index count 3 != row count 4"},
      // The indices are checked before their count.
      {"index out of range among too few", Block(0, 3).u32(2).section("a").section("b").section(u64_stream({0, 5})),
       "invalid vorn file: string dict index 5 out of range"},
      {"index out of range among too many", Block(0, 2).u32(2).section("a").section("b").section(u64_stream({0, 0, 7})),
       "invalid vorn file: string dict index 7 out of range"},
      {"2^32 - 1 entries claimed", Block(0, 1).u32(0xFFFFFFFF).section("a"), "io error: failed to fill whole buffer"},
      {"entry past the end", Block(0, 1).u32(1).u32(50).raw({1, 2}), "buffer overflow: need 64 bytes, have 16"},
      // Front coding.
      {"bad stream codec", Block(13, 5).u8(7).section(lz4_data(front_text())), "invalid vorn file: front-coded: bad codec 7"},
      {"first row shares a byte", Block(13, 1).u8(1).section(lz4_data(std::string("\x01\x01z", 3))),
       "invalid vorn file: front-coded: shared > prev"},
      {"shared longer than the previous row", Block(13, 2).u8(2).section(zstd_data(std::string("\x00\x01z\x02\x00", 5))),
       "invalid vorn file: front-coded: shared > prev"},
      {"suffix past the stream", Block(13, 1).u8(1).section(lz4_data(std::string("\x00\x09z", 3))),
       "invalid vorn file: front-coded: suffix out of range"},
      {"varint cut short", Block(13, 2).u8(1).section(lz4_data(std::string("\x00\x01z\x00", 4))),
       "invalid vorn file: front-coded: varint truncated"},
      // First raw layout: both sections are decompressed before the offsets are counted.
      {"raw v1: too few offsets, data ends early", Block(2, 4).section(zstd_data(std::string(8, '\0'))).section(truncated_zstd),
       "internal: zstd data: truncated frame"},
      {"raw v1: too few offsets", Block(2, 4).section(zstd_data(std::string(8, '\0'))).section(zstd_data(joined(kRaw))),
       "invalid vorn file: raw offsets length 2 < count+1 5"},
      // Back ends.
      {"zstd frame ends early", Block(8, 4).section(u64_stream(offsets_of(kRaw))).section(truncated_zstd),
       "internal: zstd data: truncated frame"},
      {"brotli stream ends early", Block(16, 4).section(u64_stream(offsets_of(kRaw))).section(truncated_brotli),
       "internal: brotli decompress: unexpected end of stream"},
      {"zstd front-coded stream ends early", Block(13, 4).u8(2).section(truncated_zstd),
       "internal: zstd front-coded: truncated frame"},
      {"zstd code bytes end early", Block(10, 4).fsst_table(kSymbols).section(u64_stream(kCodeOffsets)).section(truncated_zstd),
       "internal: zstd fsst data: truncated frame"},
      {"lz4 declared size beyond the block", Block(7, 4).section(u64_stream(offsets_of(kRaw))).section(lz4_lie),
       lz4_lie_text},
      {"zstd dictionary that does not load",
       Block(11, 1).section(bad_zstd_dict).section(u64_stream({0, 1})).section(zstd_data("a")),
       "internal: zstd dict dec: *"},
      // Chunks and nesting.
      {"2^32 - 1 chunks claimed", Block(15, 1).u32(0xFFFFFFFF).u32(1), "io error: failed to fill whole buffer"},
      {"chunk past the end", Block(15, 4).u32(1).u32(4).u32(static_cast<uint32_t>(raw_ok.size()) + 1).raw(raw_ok),
       chunk_past_end},
      {"bad chunk", Block(15, 4).u32(2).u32(4).u32(6).u32(4).u32(6).raw({6, 3, 1, 0, 0, 0, 6, 7, 1, 0, 0, 0}),
       "invalid vorn file: unknown string sub_strategy: 0x03"},
      {"chunks nested 17 deep", deep, "invalid vorn file: chunked blocks nested more than 16 deep"},
      {"group as a chunk",
       Block(15, 1).u32(1).u32(1).u32(static_cast<uint32_t>(group_block(inner, {{1, 1}}).size())).raw(group_block(inner, {{1, 1}})),
       "invalid vorn file: cross-column group block inside a chunked block", ArrowOnly},
      {"group inside a group", group_block(group_block(inner, {{1, 1}}), {{1, 1}}),
       "invalid vorn file: cross-column group block inside a cross-column group", ArrowOnly},
      {"group member past the inner rows", group_block(inner, {{1, 1}, {2, 1}}),
       "invalid vorn file: cross-column group member 1 ends at row 2, past the 1 rows of the inner block", ArrowOnly},
      {"group of 6 bytes", {6, 14, 0, 0, 0, 0}, "io error: failed to fill whole buffer", ArrowOnly},
      {"group ids cut short", {6, 14, 0, 0, 0, 0, 3, 1, 0}, "io error: failed to fill whole buffer", ArrowOnly},
      {"group inner block past the end", Block(14, 1).u8(1).u16(1).u32(1).u32(500).raw(inner),
       inner_past_end, ArrowOnly},
  };
  // RowsOnly and ArrowOnly cases reach one decoder only. Either the two decoders word the error
  // differently, or the row decoder rejects code 14 as unknown before reaching the fault. The
  // Arrow calls use mode 1 and column 1.
  for (const Case& c : cases) {
    if (c.path != ArrowOnly) {
      auto r = decompress(c.block);
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_TRUE(matches(r.error(), c.error)) << c.name << ": " << r.error().to_string();
    }
    if (c.path != RowsOnly) {
      auto a = decompress_to_arrow(c.block, DtypeTag::Utf8, 1, 1);
      ASSERT_FALSE(a.has_value()) << c.name;
      EXPECT_TRUE(matches(a.error(), c.error)) << c.name << ": " << a.error().to_string();
    }
  }
}

TEST(StringDecoder, CallerLimitsAreCheckedBeforeDecoding) {
  // 1,000 rows of 100 bytes from a dictionary of one short entry.
  const ByteVec block = Block(0, 1000).u32(1).section(std::string(100, 'x')).section(u64_stream(std::vector<uint64_t>(1000, 0)));
  struct Case {
    DecodeLimits limits;
    std::string error;
  };
  // The limits are inclusive. Exactly 1,000 rows and 100,000 bytes pass, while one fewer of either
  // fails.
  const Case cases[] = {
      {{}, ""},
      {{1000, 100000}, ""},
      {{999, 100000}, "invalid vorn file: string block holds more rows than the 999 allowed"},
      {{1000, 99999}, "invalid vorn file: string block decodes to more than 99999 bytes"},
  };
  // Both decoders get the same limits and must agree: both succeed with 1,000 rows, or both fail
  // with identical text.
  for (const Case& c : cases) {
    auto rows = decompress(block, c.limits);
    auto array = decompress_to_arrow(block, DtypeTag::Utf8, 0, 0, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
      ASSERT_TRUE(array.has_value());
      EXPECT_EQ((*array)->length(), 1000);
    } else {
      ASSERT_FALSE(rows.has_value());
      EXPECT_EQ(rows.error().to_string(), c.error);
      ASSERT_FALSE(array.has_value());
      EXPECT_EQ(array.error().to_string(), c.error);
    }
  }
}

}  // namespace
}  // namespace zeth::string_compressor
