/*
 * Checks read_atlas and write_atlas against hand-built bytes. with_trailer appends a trailer whose
 * fields are taken as given, and entry builds one 61-byte entry, so every refusal in read_atlas
 * can be reached and its error text compared. Written footers are then checked byte by byte. After
 * that come the JSON column list rules and the Unicode check. Last is a seeded random round trip
 * that also checks footer_start.
 */
#include "zeth/atlas/atlas.h"

#include <random>

#include <gtest/gtest.h>

#include "zeth/byte_writer.h"

namespace zeth {
namespace {

// The defaults describe the smallest footer that read_atlas accepts: the 16-byte trailer alone,
// with no entries and no column list.
struct Trailer {
  uint32_t json_len = 0;
  uint32_t num_blocks = 0;
  uint32_t footer_length = 16;
  uint32_t magic = kAtlasMagic;
};

// `body` followed by a trailer; the footer_length is taken as given.
std::vector<uint8_t> with_trailer(std::vector<uint8_t> body, Trailer t) {
  ByteWriter w;
  w.bytes(body);
  w.u32(t.json_len);
  w.u32(t.num_blocks);
  w.u32(t.footer_length);
  w.u32(t.magic);
  return std::move(w).finish();
}

// The field widths 8+16+16+8+2+4+2+4+1 add up to kBlockMetaSize, 61. The field values differ from
// one another, so a field read from the wrong place shows up. Only the mask and the dtype byte
// vary between calls.
std::vector<uint8_t> entry(uint16_t mask, uint8_t dtype = 7) {
  ByteWriter w;
  w.u64(100);
  w.u128v(5);
  w.u128v(make_u128(9, 1));
  w.u64(0xDEAD);
  w.u16(mask);
  w.u32(1000);
  w.u16(3);
  w.u32(0xCAFEBABE);
  w.u8(dtype);
  return std::move(w).finish();
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ReadAtlas, FooterErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    ErrorKind kind;
    std::string text;  // display text, or a prefix of it when it ends in '*'
  };
  // A valid entry with strategy 4, so the cases that use it fail on sizes alone.
  const auto e = entry(0x0004);
  // Worked sizes: two entries need 122 bytes of a 77-byte footer. One entry plus 17 bytes of JSON
  // is 78, which exceeds 77. Masks 0x0006 and 0x0100 have low bytes 6 and 0, both outside 1..5.
  // Unparsable JSON gives Internal, not InvalidFile.
  const Case cases[] = {
      {"15 bytes", std::vector<uint8_t>(15), ErrorKind::InvalidFile,
       "invalid vorn file: file too small for vorn footer"},
      {"other magic", with_trailer({}, {.magic = 0x12345678}), ErrorKind::InvalidFile,
       "invalid vorn file: bad magic: expected 0x56524e32, got 0x12345678"},
      {"footer longer than file", with_trailer({}, {.footer_length = 17}), ErrorKind::InvalidFile,
       "invalid vorn file: footer_length exceeds file size"},
      {"footer shorter than trailer", with_trailer(std::vector<uint8_t>(10), {.footer_length = 10}),
       ErrorKind::InvalidFile, "invalid vorn file: *"},
      {"entries past the footer start", with_trailer(e, {.num_blocks = 2, .footer_length = 77}),
       ErrorKind::InvalidFile, "invalid vorn file: *"},
      // 61 * 70409299 wraps to 15 in 32 bits: must still be refused.
      {"entry count that wraps in 32 bits", with_trailer({}, {.num_blocks = 70409299}),
       ErrorKind::InvalidFile, "invalid vorn file: *"},
      {"json past the footer", with_trailer(e, {.json_len = 17, .num_blocks = 1, .footer_length = 77}),
       ErrorKind::InvalidFile, "invalid vorn file: *"},
      {"json length that wraps in 32 bits",
       with_trailer(e, {.json_len = 0xFFFFFFF0u, .num_blocks = 1, .footer_length = 77}),
       ErrorKind::InvalidFile, "invalid vorn file: *"},
      {"unknown strategy", with_trailer(entry(0x0006), {.num_blocks = 1, .footer_length = 77}),
       ErrorKind::InvalidFile, "invalid vorn file: unknown strategy mask: 0x0006"},
      {"strategy zero", with_trailer(entry(0x0100), {.num_blocks = 1, .footer_length = 77}),
       ErrorKind::InvalidFile, "invalid vorn file: unknown strategy mask: 0x0100"},
      {"bad json", with_trailer(text_bytes("[{"), {.json_len = 2, .footer_length = 18}),
       ErrorKind::Internal, "internal: schema deserialize: *"},
      {"json then garbage", with_trailer(text_bytes("[] x"), {.json_len = 4, .footer_length = 20}),
       ErrorKind::Internal, "internal: schema deserialize: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_atlas(c.buffer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    std::string got = r.error().to_string();
    // A trailing '*' turns the expected text into a prefix, for messages whose numbers or parser
    // wording are not pinned.
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(c.text.substr(0, c.text.size() - 1))) << got;
    } else {
      EXPECT_EQ(got, c.text);
    }
  }
}

TEST(ReadAtlas, SmallestBufferAndEntryFields) {
  // The 16-byte trailer alone: no entries and no column list, so no column tree.
  auto empty = read_atlas(with_trailer({}, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->blocks.empty());
  EXPECT_TRUE(empty->schema.empty());
  EXPECT_FALSE(has_column_tree(*empty));

  // Payload bytes before the footer and padding between JSON and trailer are ignored.
  auto buf = concat({std::vector<uint8_t>(7, 0xAA), entry(0x0104, 20), text_bytes("[]  ")});
  // footer_length 81 is 61 for the entry, plus 4 for "[]  ", plus 16. A json_len of 2 leaves the
  // two spaces as padding. Mask 0x0104 gives strategy 4 (BitSlab) with bit 8 set.
  auto a = read_atlas(with_trailer(buf, {.json_len = 2, .num_blocks = 1, .footer_length = 81}));
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_FALSE(has_column_tree(*a));  // an empty list beside entries: read as one column
  ASSERT_EQ(a->blocks.size(), 1u);
  const BlockMeta& m = a->blocks[0];
  EXPECT_EQ(m.strategy, BlockStrategy::BitSlab);
  EXPECT_TRUE(m.u64_only);
  EXPECT_EQ(m.dtype_tag, DtypeTag::UInt64);  // byte 20 names no tag
  EXPECT_EQ(m.offset, 100u);
  EXPECT_EQ(m.z_min, u128{5});
  EXPECT_EQ(m.z_max, make_u128(9, 1));
  EXPECT_EQ(m.reserved, 0xDEADu);
  EXPECT_EQ(m.row_count, 1000u);
  EXPECT_EQ(m.column_id, 3u);
  EXPECT_EQ(m.crc32, 0xCAFEBABEu);
}

TEST(WriteAtlas, LayoutOfTwoEntriesWithoutColumns) {
  Atlas a;
  a.blocks.resize(2);
  a.blocks[1].strategy = BlockStrategy::Rle;
  a.blocks[1].u64_only = true;
  auto bytes = write_atlas(a);
  ASSERT_TRUE(bytes);
  // 2 * 61 + 16 = 138. The trailer fields then sit at 122, 126 and 130, and the magic's four bytes
  // read "2NRV".
  ASSERT_EQ(bytes->size(), 138u);
  EXPECT_EQ(load_u32_le(bytes->data() + 122), 0u);    // json_len
  EXPECT_EQ(load_u32_le(bytes->data() + 126), 2u);    // num_blocks
  EXPECT_EQ(load_u32_le(bytes->data() + 130), 138u);  // footer_length
  EXPECT_EQ(std::string(bytes->end() - 4, bytes->end()), "2NRV");
  // The second entry's mask: Rle in the low byte, plus 0x100 for u64_only.
  EXPECT_EQ(load_u16_le(bytes->data() + 61 + 48), 0x0101);
  // Default entries round-trip. With no schema and no no_columns flag, nothing is written between
  // the entries and the trailer.
  EXPECT_EQ(*read_atlas(*bytes), a);
}

// A table of no columns stores an empty column list, which a footer without
// a list (an older buffer, read as one column) does not.
TEST(WriteAtlas, ATableOfNoColumnsStoresAnEmptyList) {
  Atlas none;
  none.no_columns = true;
  auto bytes = write_atlas(none);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  // Exactly "[]" and then the trailer: json_len 2, footer_length 2 + 16 = 18.
  EXPECT_EQ(*bytes, with_trailer(text_bytes("[]"), {.json_len = 2, .num_blocks = 0, .footer_length = 18}));
  auto back = read_atlas(*bytes);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, none);
  EXPECT_TRUE(has_column_tree(*back));
  // Blank space after the list reads the same.
  auto spaced = read_atlas(with_trailer(text_bytes("[ ] "), {.json_len = 4, .num_blocks = 0, .footer_length = 20}));
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(spaced->no_columns);

  Atlas with_entries = none;
  with_entries.blocks.resize(1);
  // write_atlas refuses no_columns beside an entry as Internal, before anything is written.
  auto refused = write_atlas(with_entries);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Internal);
}

TEST(WriteAtlas, CompactJsonInFieldOrder) {
  Atlas a;
  // The quote in the name checks escaping. A missing field_id leaves its key out of the JSON.
  ColumnDescriptor leaf{"b\"", 7, {}, 1, std::nullopt};
  a.schema = {ColumnDescriptor{"s", 64, {leaf}, 65535, 42}};
  auto bytes = write_atlas(a);
  ASSERT_TRUE(bytes);
  // With no entries, everything before the 16-byte trailer is the column list.
  std::string json(bytes->begin(), bytes->end() - 16);
  EXPECT_EQ(json,
            "[{\"name\":\"s\",\"dtype_tag\":64,\"children\":[{\"name\":\"b\\\"\",\"dtype_tag\":7,"
            "\"children\":[],\"column_id\":1}],\"column_id\":65535,\"field_id\":42}]");
  EXPECT_EQ(*read_atlas(*bytes), a);

  // write_atlas refuses a name that is not UTF-8 rather than writing a list that read_atlas would
  // reject.
  a.schema[0].name = "\xff";  // not UTF-8
  auto bad = write_atlas(a);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().to_string().starts_with("internal: schema serialize: ")) << bad.error().to_string();
}

// Reads `json` as the column list of an otherwise empty footer.
Result<Atlas> read_columns(std::string_view json) {
  // There are no entries, so footer_length is the JSON length plus the 16-byte trailer.
  return read_atlas(with_trailer(text_bytes(json), {.json_len = static_cast<uint32_t>(json.size()),
                                                    .footer_length = static_cast<uint32_t>(json.size() + 16)}));
}

TEST(ReadAtlas, ColumnListJsonRules) {
  using namespace std::string_literals;
  struct Case {
    std::string json;
    std::string error;  // empty: accepted
  };
  // Nested arrays that stay within the depth limit, unlike the 129-deep case below.
  const std::string nest_ok = std::string(127, '[') + std::string(127, ']');
  // Accepted forms: keys in any order, unknown keys with any value, a null field_id, and the array
  // form with five elements or with four (field_id left out).
  const Case cases[] = {
      {R"([{"column_id":2,"children":[],"dtype_tag":7,"name":"a"}])", ""},
      {R"([{"name":"a","dtype_tag":7,"children":[],"column_id":2,"extra":{"x":[1]}}])", ""},
      {R"([{"name":"a","dtype_tag":7,"children":[],"column_id":2,"field_id":null}])", ""},
      {R"([["a",7,[],2,9]])", ""},
      {R"([["a",7,[],2]])", ""},
      {" [ ] \t\r\n", ""},
      {R"([{"name":"a","name":"b","dtype_tag":7,"children":[],"column_id":2}])",
       "duplicate field `name`"},
      {R"([{"dtype_tag":7,"column_id":2}])", "missing field `name`"},
      {R"([{"name":"a","dtype_tag":7,"column_id":2}])", "missing field `children`"},
      {R"([{"name":"a","dtype_tag":256,"children":[],"column_id":2}])",
       "invalid value: integer `256`, expected u8"},
      {R"([{"name":"a","dtype_tag":-1,"children":[],"column_id":2}])",
       "invalid value: integer `-1`, expected u8"},
      {R"([{"name":"a","dtype_tag":7,"children":[],"column_id":65536}])",
       "invalid value: integer `65536`, expected u16"},
      {R"([{"name":"a","dtype_tag":7,"children":[],"column_id":1,"field_id":4294967296}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"name":5,"dtype_tag":7,"children":[],"column_id":1}])",
       "invalid type: integer `5`, expected a string"},
      {R"([{"name":"a","dtype_tag":1.5,"children":[],"column_id":1}])",
       "invalid type: floating point `1.5`, expected u8"},
      {R"(["x"])", "invalid type: string \"x\", expected struct ColumnDescriptor"},
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
      {R"([["a",7]])", "invalid length 2, expected struct ColumnDescriptor with 5 elements"},
      {"[] []", "*"},
      // The whole column list is the value: a NUL does not end it early.
      {"[]\0 this is not JSON {{{"s,
       "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing value - "
       "unexpected control character U+0000 (NUL); expected end of input"},
      {"[] \0"s,
       "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - "
       "unexpected control character U+0000 (NUL); expected end of input"},
      {"[\0]"s, "*"},
      {"[{\"name\":\"a\0\",\"dtype_tag\":7,\"children\":[],\"column_id\":2}]"s, "*"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_columns(c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
      // '*' accepts any message text; only the kind is checked.
      if (c.error != "*") {
        EXPECT_EQ(r.error().to_string(), "internal: schema deserialize: " + c.error);
      }
    }
  }
  // 128 levels are allowed; the parser gets through and the record reader objects.
  EXPECT_EQ(read_columns(nest_ok).error().detail(),
            "schema deserialize: invalid length 1, expected struct ColumnDescriptor with 5 elements");
}

// Names are text: a column list that is not Unicode marks a damaged file,
// wherever the bad bytes or escapes stand.
TEST(ReadAtlas, ColumnListMustBeUnicode) {
  // The name goes into the JSON raw, so escapes in the argument stay JSON escapes. It sits in a
  // child, so the check covers nested descriptors.
  const auto with_name = [](std::string_view name) {
    return R"([{"name":"s","dtype_tag":64,"children":[{"name":")" + std::string(name) +
           R"(","dtype_tag":7,"children":[],"column_id":1}],"column_id":2}])";
  };
  struct Case {
    const char* name;
    std::string json;
    bool accepted;
  };
  const Case cases[] = {
      {"multi-byte characters", with_name("名前"), true},
      {"escaped character", with_name(R"(\u00e9)"), true},
      {"escaped surrogate pair", with_name(R"(\ud83d\ude00)"), true},
      {"escaped backslash before a u", with_name(R"(q\"\\udcff)"), true},
      {"byte 0xFF", with_name("\xff"), false},
      {"cut multi-byte sequence", with_name("a\xc3"), false},
      {"overlong form", with_name("\xc0\xaf"), false},
      {"encoded surrogate", with_name("\xed\xa0\x80"), false},
      {"escaped lone low surrogate", with_name(R"(\udcff)"), false},
      {"escaped high surrogate at the end", with_name(R"(x\ud800)"), false},
      {"escaped high surrogate before another escape", with_name(R"(\ud800\u0041)"), false},
      {"bad byte in an unknown member",
       R"([{"name":"a","dtype_tag":7,"children":[],"column_id":2,"note":")" "\xff" R"("}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_columns(c.json);
    if (c.accepted) {
      EXPECT_TRUE(r) << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidFile);
    EXPECT_EQ(r.error().to_string(), "invalid vorn file: column list is not valid UTF-8");
  }
  // Read names are what was written.
  EXPECT_EQ(read_columns(with_name(R"(\ud83d\ude00)"))->schema.at(0).children.at(0).name, "\xf0\x9f\x98\x80");
}

// Names cover empty text, a control byte, quote and backslash, a tab and multi-byte characters.
// dtype_tag takes any byte, including ones that name no tag, which ColumnDescriptor keeps as
// stored. Depth stops at 4, with 0 to 2 children per node.
ColumnDescriptor random_descriptor(std::mt19937_64& rng, int depth) {
  ColumnDescriptor d;
  const char* names[] = {"a", "price", "名前", "q\"uote\\", "tab\there", "", "\x01"};
  d.name = names[rng() % 7];
  d.dtype_tag = static_cast<uint8_t>(rng());
  d.column_id = static_cast<uint16_t>(rng());
  if (rng() % 2) d.field_id = static_cast<uint32_t>(rng());
  if (depth < 4) {
    for (size_t i = rng() % 3; i > 0; --i) d.children.push_back(random_descriptor(rng, depth + 1));
  }
  return d;
}

TEST(Atlas, RoundTripOverGeneratedAtlases) {
  // A fixed seed, so any failing atlas can be reproduced.
  std::mt19937_64 rng(20261212);
  for (int iter = 0; iter < 300; ++iter) {
    Atlas a;
    for (size_t i = rng() % 40; i > 0; --i) {
      BlockMeta m;
      m.offset = rng();
      m.z_min = make_u128(rng(), rng());
      m.z_max = make_u128(rng(), rng());
      // A non-zero reserved in about a third of the entries shows that the field is carried
      // unchanged.
      m.reserved = rng() % 3 == 0 ? rng() : 0;
      // Strategies stay within 1..5 and dtype tags within the known tags. read_atlas refuses other
      // strategies and reads other dtype bytes as UInt64, which would break the equality below.
      m.strategy = static_cast<BlockStrategy>(1 + rng() % 5);
      m.u64_only = rng() % 2;
      m.row_count = static_cast<uint32_t>(rng());
      m.column_id = static_cast<uint16_t>(rng());
      m.crc32 = static_cast<uint32_t>(rng());
      m.dtype_tag = kAllDtypeTags[rng() % kDtypeTagCount];
      a.blocks.push_back(m);
    }
    // An empty schema with no entries still reads back equal, because nothing is written and
    // no_columns stays false on both sides.
    for (size_t i = rng() % 5; i > 0; --i) a.schema.push_back(random_descriptor(rng, 0));
    auto footer = write_atlas(a);
    ASSERT_TRUE(footer);
    // Between 0 and 49 filler bytes go before the footer, to check that reading and footer_start
    // depend only on the footer's own lengths.
    std::vector<uint8_t> buffer(rng() % 50, 0x5A);
    buffer.insert(buffer.end(), footer->begin(), footer->end());
    auto back = read_atlas(buffer);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, a);
    EXPECT_EQ(footer_start(buffer), buffer.size() - footer->size());
  }
}

}  // namespace
}  // namespace zeth
