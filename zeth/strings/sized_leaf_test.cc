// The Arrow decoder's fast path (sized_leaf_internal.h) against the
// reference decoders: the same arrays for every block both accept, on one
// worker and on many, and a refusal wherever the reference refuses.
#include "zeth/strings/sized_leaf_internal.h"
#include "zeth/strings/streamed_fsst_internal.h"

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "zeth/checked_offsets.h"
#include "zeth/codecs/dictionary.h"
#include "zeth/strings/string_decoder.h"
#include "zeth/strings/string_encoder.h"
#include "zeth/strings/string_encoder_internal.h"
#include "zeth/strings/string_test_blocks.h"

namespace zeth::string_compressor {
namespace {

using namespace testing;  // NOLINT: the hand-built block helpers
using Array = std::shared_ptr<arrow::Array>;

// One decode of `block` on the fast path or the reference path alone, on
// one worker or on the whole pool.
Result<Array> decode_on(Bytes block, DtypeTag dtype, bool sized, bool one_worker, const DecodeLimits& limits = {}) {
  Result<Array> out;
  auto run = [&] {
    Budget budget(limits);
    out = decode_arrow(block, dtype, 1, 0, DecodeContext{&budget, true, 0, false, sized});
  };
  if (one_worker) {
    tbb::task_arena(1).execute(run);
  } else {
    run();
  }
  return out;
}

// The fast path hands its offsets over as checked: what they vouch for
// holds, found by a walk of its own.
void expect_vouched_offsets(const arrow::Array& array) {
  const arrow::ArrayData& a = *array.data();
  const auto* checked = dynamic_cast<const CheckedOffsets*>(a.buffers[1].get());
  ASSERT_NE(checked, nullptr);
  const bool wide = a.type->id() == arrow::Type::LARGE_STRING;
  const int width = wide ? 8 : 4;
  auto at = [&](int64_t i) { return wide ? a.GetValues<int64_t>(1)[i] : int64_t{a.GetValues<int32_t>(1)[i]}; };
  const int64_t values = a.buffers[2] ? a.buffers[2]->size() : 0;
  EXPECT_TRUE(checked->vouches(0, a.length, width, values));
  EXPECT_FALSE(checked->vouches(0, a.length + 1, width, values));
  EXPECT_FALSE(checked->vouches(0, a.length, 12 - width, values));
  EXPECT_GE(at(0), 0);
  for (int64_t i = 0; i < a.length; ++i) ASSERT_LE(at(i), at(i + 1)) << "slot " << i;
  EXPECT_LE(at(a.length), values);
}

// Both paths, both ways of running: the same array, or a failure of all.
void expect_same(const ByteVec& block, DtypeTag dtype, const std::string& name, const DecodeLimits& limits = {}) {
  SCOPED_TRACE(name);
  const auto reference = decode_on(block, dtype, false, false, limits);
  for (bool one_worker : {true, false}) {
    const auto fast = decode_on(block, dtype, true, one_worker, limits);
    ASSERT_EQ(fast.has_value(), reference.has_value())
        << (one_worker ? "one worker: " : "all workers: ")
        << (fast ? reference.error().to_string() : fast.error().to_string());
    if (!fast) continue;
    EXPECT_TRUE((*fast)->Equals(**reference)) << (one_worker ? "one worker" : "all workers");
    EXPECT_TRUE((*fast)->Validate().ok());  // rows need not be UTF-8
    EXPECT_EQ((*fast)->null_count(), 0);
    expect_vouched_offsets(**fast);
  }
}

// Seeded rows: words of a small vocabulary, some bytes that are not UTF-8,
// empty rows and a few long ones.
std::vector<std::string> text_rows(size_t n, unsigned seed) {
  static const char* kWords[] = {"final", "deposits", "the", "pending", "requests", "ironic", "slyly", "\xff\xfe"};
  std::mt19937 rng(seed);
  std::vector<std::string> rows;
  for (size_t i = 0; i < n; ++i) {
    std::string s;
    const unsigned words = rng() % 8 == 0 ? 0 : rng() % 6 + (rng() % 50 == 0 ? 30 : 0);
    for (unsigned k = 0; k < words; ++k) s += std::string(k ? " " : "") + kWords[rng() % 8];
    rows.push_back(s);
  }
  return rows;
}

// Rows drawn from `distinct` values, of one length or of many.
std::vector<std::string> coded_rows(size_t n, size_t distinct, bool one_length, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> rows;
  for (size_t i = 0; i < n; ++i) {
    const size_t v = rng() % distinct;
    std::string s = one_length ? std::to_string(100000 + v).substr(1) : "code-" + std::to_string(v);
    if (!one_length && v % 5 == 0) s += std::string(v % 23, 'x');
    rows.push_back(s);
  }
  return rows;
}

std::vector<std::string_view> views(const std::vector<std::string>& rows) { return {rows.begin(), rows.end()}; }

fsst::SymbolTable table_for(const std::vector<std::string>& rows) {
  std::vector<std::string_view> sample;
  for (size_t i = 0; i < rows.size() && sample.size() < 500; i += 1 + rows.size() / 500) sample.push_back(rows[i]);
  return fsst::SymbolTable::train(sample);
}

TEST(SizedLeaf, EveryLayoutWritesTheSameRowsInPlace) {
  struct Case {
    std::string name;
    ByteVec block;
    std::vector<std::string> rows;
  };
  std::vector<Case> cases;
  // Row counts around the piece size.
  for (size_t n : {size_t{1}, kPieceRows - 1, kPieceRows + 1, 2 * kPieceRows + 100}) {
    const auto text = text_rows(n, static_cast<unsigned>(n));
    const auto table = table_for(text);
    const std::string tag = "/" + std::to_string(n);
    cases.push_back({"fsst lz4" + tag, *write_fsst(views(text), table, 0), text});
    cases.push_back({"raw lz4" + tag, *write_raw(views(text), 0), text});
    const auto fixed = coded_rows(n, 7, true, 1);
    cases.push_back({"dictionary, one length" + tag, *write_dictionary(views(fixed), 0), fixed});
    const auto varied = coded_rows(n, 300, false, 2);
    cases.push_back({"dictionary, 300 entries" + tag, *write_dictionary(views(varied), 0), varied});
  }
  const auto text = text_rows(3000, 9);
  const auto table = table_for(text);
  cases.push_back({"fsst zstd", *write_fsst(views(text), table, 2), text});
  cases.push_back({"fsst brotli", *write_fsst(views(text), table, 3), text});
  cases.push_back({"raw zstd", *write_raw(views(text), 2), text});
  cases.push_back({"raw brotli", *write_raw(views(text), 3), text});
  auto sorted = text;
  std::sort(sorted.begin(), sorted.end());
  cases.push_back({"front-coded", *write_front_coded(views(sorted), 0), sorted});
  const auto wide = coded_rows(70000, 70000, false, 3);  // more entries than 16-bit indices hold
  cases.push_back({"dictionary, 32-bit indices", *write_dictionary(views(wide), 0), wide});
  for (size_t w : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{9}, size_t{16}}) {
    std::vector<std::string> rows;
    for (size_t i = 0; i < 5000; ++i) rows.push_back(std::string(w, static_cast<char>('a' + (i * 7) % 5)));
    cases.push_back({"dictionary, entries of " + std::to_string(w) + " bytes", *write_dictionary(views(rows), 0),
                     rows});
  }
  for (const auto& c : cases) {
    for (DtypeTag dtype : {DtypeTag::Utf8, DtypeTag::LargeUtf8}) {
      expect_same(c.block, dtype, c.name);
      auto fast = decode_on(c.block, dtype, true, false);
      ASSERT_TRUE(fast.has_value()) << c.name << ": " << fast.error().to_string();
      EXPECT_EQ(arrow_rows(**fast), c.rows) << c.name;
    }
  }
}

// The chunks of one block write into one array, whatever their sizes and
// layouts: with several workers each piece knows its place before any is
// written; with one, the rows go one after the other.
TEST(SizedLeaf, ChunksOfDifferentSizesAndLayoutsShareOneArray) {
  const auto text = text_rows(40000, 4);
  const auto table = table_for(text);
  const std::vector<ChunkEncoder> encoders = {
      [](Rows r) { return write_dictionary(r, 0); },
      [&](Rows r) { return write_fsst(r, table, 0); },
      [](Rows r) { return write_raw(r, 0); },
      [](Rows r) { return write_front_coded(r, 0); },
      [](Rows r) { return write_raw(r, 2); },
  };
  size_t next = 0;
  const ChunkEncoder cycling = [&](Rows r) { return encoders[next++ % encoders.size()](r); };
  const std::vector<uint64_t> sizes = {3, kPieceRows + 1, 1, 20000, 777, 40000 - 3 - kPieceRows - 1 - 1 - 20000 - 777};
  const ByteVec chunked = *write_chunked(views(text), sizes, cycling);
  // A chunk that is chunked itself, between two plain ones.
  const ChunkEncoder nesting = [&](Rows r) -> Result<std::vector<uint8_t>> {
    if (r.size() != 1000) return write_dictionary(r, 0);
    const std::vector<uint64_t> inner = {400, 600};
    return write_chunked(r, inner, [&](Rows q) { return write_fsst(q, table, 0); });
  };
  const std::vector<uint64_t> outer = {500, 1000, 500};
  const auto few = std::vector<std::string>(text.begin(), text.begin() + 2000);
  const ByteVec nested = *write_chunked(views(few), outer, nesting);
  // Chunks without rows (the empty column, and a zero-row block of another
  // code), and a directory whose row counts are wrong: they are not read.
  const ByteVec empty = write_empty();
  const ByteVec one = *write_raw(std::vector<std::string_view>{"only"}, 0);
  const ByteVec zero_rows = {6, 0, 0, 0, 0, 0};
  const ByteVec with_empty = Block(15, 1)
                                 .u32(4)
                                 .u32(9).u32(static_cast<uint32_t>(empty.size()))
                                 .u32(0).u32(static_cast<uint32_t>(one.size()))
                                 .u32(5).u32(static_cast<uint32_t>(zero_rows.size()))
                                 .u32(0).u32(static_cast<uint32_t>(empty.size()))
                                 .raw(empty).raw(one).raw(zero_rows).raw(empty);
  const ByteVec no_chunks = Block(15, 3).u32(0);
  struct Case {
    const char* name;
    ByteVec block;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"five layouts", chunked, text},
      {"nested", nested, few},
      {"chunks without rows", with_empty, {"only"}},
  };
  for (const auto& c : cases) {
    for (DtypeTag dtype : {DtypeTag::Utf8, DtypeTag::LargeUtf8}) {
      expect_same(c.block, dtype, c.name);
      for (bool one_worker : {true, false}) {
        auto fast = decode_on(c.block, dtype, true, one_worker);
        ASSERT_TRUE(fast.has_value()) << c.name << ": " << fast.error().to_string();
        EXPECT_EQ(arrow_rows(**fast), c.rows) << c.name;
      }
    }
  }
  // No chunks: an empty array of the dtype's type.
  auto none = decompress_to_arrow(no_chunks, DtypeTag::LargeUtf8, 0, 0);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)->length(), 0);
  EXPECT_EQ((*none)->type_id(), arrow::Type::LARGE_STRING);
}

// The fast path may stop at any flaw, but never accepts a block the
// reference refuses; what the caller sees is the reference's error.
TEST(SizedLeaf, RefusesWhatTheReferenceRefuses) {
  const std::vector<std::string> symbols = {"ab", "xyz", "q"};
  // FSST rows whose second row ends in an escape (its literal opens the third).
  const ByteVec fsst_escape_at_row_end = Block(9, 3)
                                             .fsst_table(symbols)
                                             .section(u64_stream({0, 2, 4, 6}))
                                             .section(lz4_data(std::string("\x00\x01\x02\xff!\x00", 6)));
  const ByteVec dict_out_of_range = Block(0, 3).u32(3).section("a").section("b").section("c").section(
      u64_stream({0, 2, 256}));
  const ByteVec good = Block(0, 2).u32(1).section("z").section(u64_stream({0, 0}));
  // 300 offsets as the encoder packs them, one of them below the one before.
  std::vector<uint64_t> dip(300);
  for (size_t i = 0; i < dip.size(); ++i) dip[i] = i;
  dip[150] = 148;
  const ByteVec packed_dip = *encode_u64_stream(dip, 0);
  auto chunked = [](const std::vector<ByteVec>& chunks) {
    Block b(15, 1);
    b.u32(static_cast<uint32_t>(chunks.size()));
    for (const auto& c : chunks) b.u32(1).u32(static_cast<uint32_t>(c.size()));
    for (const auto& c : chunks) b.raw(c);
    return b.bytes();
  };
  struct Case {
    const char* name;
    ByteVec block;
    std::string error;
  };
  const Case cases[] = {
      {"escape at a row's end", fsst_escape_at_row_end,
       "invalid vorn file: fsst: escape without a literal at the end of a row"},
      {"index past the entries of a one-byte index", dict_out_of_range,
       "invalid vorn file: string dict index 256 out of range"},
      {"offset past 32 bits", Block(7, 1).section(u64_stream({0, (uint64_t{1} << 32) + 1})).section(lz4_data("ab")),
       "invalid vorn file: raw_v2 offsets out of range"},
      {"FSST offsets that decrease", Block(9, 3).fsst_table(symbols).section(u64_stream({0, 2, 1, 3})).section(
                                         lz4_data(std::string("\x00\x01\x02", 3))),
       "invalid vorn file: fsst offsets out of range"},
      {"FSST offsets that decrease from one segment to the next",
       Block(9, 4).fsst_table(symbols).section(u64_segments({{0, 1, 2}, {1, 3}})).section(
           lz4_data(std::string("\x00\x01\x02", 3))),
       "invalid vorn file: fsst offsets out of range"},
      {"FSST offsets past the code bytes", Block(9, 3).fsst_table(symbols).section(u64_stream({0, 1, 2, 4})).section(
                                               lz4_data(std::string("\x00\x01\x02", 3))),
       "invalid vorn file: fsst offsets out of range"},
      {"packed offsets that decrease once", Block(7, 299).section(packed_dip).section(lz4_data(std::string(300, 'a'))),
       "invalid vorn file: raw_v2 offsets out of range"},
      {"one offset short", Block(7, 2).section(u64_stream({0, 1})).section(lz4_data("ab")),
       "invalid vorn file: string raw_v2 offsets length 2 != count+1 3"},
      {"index count short", Block(0, 3).u32(1).section("a").section(u64_stream({0, 0})),
       "invalid vorn file: string dict index count 2 != row count 3"},
      // Of two bad chunks, the first in order is reported, though the second
      // fails before any row is written and the first only while writing.
      {"two bad chunks", chunked({good, fsst_escape_at_row_end, dict_out_of_range}),
       "invalid vorn file: fsst: escape without a literal at the end of a row"},
      {"a group block as a chunk", chunked({good, Block(14, 1).u8(0).u32(0).bytes()}),
       "invalid vorn file: cross-column group block inside a chunked block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool one_worker : {true, false}) EXPECT_FALSE(decode_on(c.block, DtypeTag::Utf8, true, one_worker));
    auto r = decompress_to_arrow(c.block, DtypeTag::Utf8, 1, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), c.error);
  }

  // Every cut of a valid chunked block of three layouts.
  const auto text = text_rows(300, 5);
  const auto table = table_for(text);
  size_t next = 0;
  const ByteVec block = *write_chunked(views(text), std::vector<uint64_t>{100, 100, 100}, [&](Rows r) {
    switch (next++ % 3) {
      case 0: return write_dictionary(r, 0);
      case 1: return write_fsst(r, table, 0);
      default: return write_front_coded(r, 0);
    }
  });
  for (size_t n = 0; n < block.size(); ++n) {
    const ByteVec cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
    const auto reference = decode_on(cut, DtypeTag::Utf8, false, false);
    ASSERT_FALSE(reference.has_value()) << n;
    for (bool one_worker : {true, false}) ASSERT_FALSE(decode_on(cut, DtypeTag::Utf8, true, one_worker)) << n;
    auto r = decompress_to_arrow(cut, DtypeTag::Utf8, 1, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), reference.error().to_string()) << n;
  }
}

// The call's ceilings hold on the fast path exactly where they hold on the
// reference path, chunks and FSST rows measured in parallel included.
TEST(SizedLeaf, CallerLimitsAreTheReferenceLimits) {
  const auto text = text_rows(30000, 6);
  const auto table = table_for(text);
  uint64_t bytes = 0;
  for (const auto& r : text) bytes += r.size();
  const uint64_t rows = text.size();
  const std::vector<uint64_t> sizes = {10000, 10000, 10000};
  struct Layout {
    const char* name;
    ChunkEncoder encode;
  };
  const Layout layouts[] = {
      {"fsst", [&](Rows r) { return write_fsst(r, table, 0); }},
      {"dictionary", [](Rows r) { return write_dictionary(r, 0); }},
      {"front-coded", [](Rows r) { return write_front_coded(r, 0); }},
  };
  for (const auto& l : layouts) {
    const ByteVec block = *write_chunked(views(text), sizes, l.encode);
    const DecodeLimits limits[] = {{rows, bytes}, {rows - 1, bytes}, {rows, bytes - 1}};
    for (const auto& lim : limits) {
      expect_same(block, DtypeTag::Utf8,
                  std::string(l.name) + " rows " + std::to_string(lim.max_rows) + " bytes " +
                      std::to_string(lim.max_bytes),
                  lim);
    }
    EXPECT_TRUE(decompress_to_arrow(block, DtypeTag::Utf8, 0, 0, {rows, bytes}));
    EXPECT_FALSE(decompress_to_arrow(block, DtypeTag::Utf8, 0, 0, {rows, bytes - 1}));
  }
}

// FSST rows with LZ4 code bytes, stored as one block: with several workers
// the pieces are measured and written while the LZ4 block is still being
// read. Rows, errors and limits are those of the reference, wherever the
// flaw lies: in the first piece, in the middle, in the last row, in the
// LZ4 block itself.
TEST(SizedLeaf, StreamedFsstRowsAreTheReferenceRows) {
  auto streamed = [](const ByteVec& block) {
    Budget budget(DecodeLimits{});
    auto leaves = leaves_of(block, DecodeContext{&budget, true, 0, false, true});
    return leaves.has_value() && streams_fsst(*leaves);
  };
  const std::vector<std::string> symbols = {"ab", "cd", "the", "ing", "tion", "quick", "brown fox", "x", "y", " "};
  const auto named = static_cast<uint8_t>(symbols.size());
  // Code rows: named codes, escapes (literal 0xFF among them), empty rows.
  auto code_rows = [&](size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> rows(n);
    for (auto& r : rows) {
      const unsigned len = rng() % 9 == 0 ? 0 : rng() % 40;
      for (unsigned k = 0; k < len; ++k) {
        if (rng() % 13 == 0) {
          r += '\xff';
          r += static_cast<char>(rng() % 7 == 0 ? 0xFF : rng() % 256);
        } else {
          r += static_cast<char>(rng() % named);
        }
      }
    }
    return rows;
  };
  auto block_of = [&](const std::vector<std::string>& rows, const std::string& codes,
                      uint64_t last_offset_extra = 0) -> ByteVec {
    auto offsets = offsets_of(rows);
    offsets.back() += last_offset_extra;
    return Block(9, static_cast<uint32_t>(rows.size())).fsst_table(symbols).section(u64_stream(offsets)).section(
        lz4_data(codes));
  };
  const size_t n = 5 * kPieceRows + 3;
  const auto rows = code_rows(n, 7);
  const std::string codes = joined(rows);
  auto with_row = [&](size_t r, std::string codes_of_row) {
    auto changed = rows;
    changed[r] = std::move(codes_of_row);
    return changed;
  };
  // The LZ4 block with one byte of its compressed stream changed, or cut.
  auto lz4_changed = [&](size_t from_end, int delta) -> ByteVec {
    ByteVec data = lz4_data(codes);
    if (delta == 0) {
      data.resize(data.size() - from_end);
    } else {
      data[data.size() - from_end] = static_cast<uint8_t>(data[data.size() - from_end] + delta);
    }
    return Block(9, static_cast<uint32_t>(n)).fsst_table(symbols).section(u64_stream(offsets_of(rows))).section(data);
  };
  // The rows cut into chunks of `sizes` rows, each an FSST block; `flaw`
  // changes the code rows of one chunk.
  auto chunked = [&](const std::vector<size_t>& sizes, size_t flawed = SIZE_MAX,
                     const std::function<void(std::vector<std::string>&)>& flaw = {}) -> ByteVec {
    std::vector<ByteVec> chunks;
    size_t at = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::vector<std::string> part(rows.begin() + static_cast<ptrdiff_t>(at),
                                    rows.begin() + static_cast<ptrdiff_t>(at + sizes[i]));
      if (i == flawed) flaw(part);
      chunks.push_back(block_of(part, joined(part)));
      at += sizes[i];
    }
    Block b(15, static_cast<uint32_t>(at));
    b.u32(static_cast<uint32_t>(chunks.size()));
    for (size_t i = 0; i < chunks.size(); ++i) b.u32(static_cast<uint32_t>(sizes[i])).u32(static_cast<uint32_t>(chunks[i].size()));
    for (const auto& c : chunks) b.raw(c);
    return b.bytes();
  };
  struct Case {
    std::string name;
    ByteVec block;
  };
  std::vector<Case> cases;
  for (size_t count : {size_t{kSplitRows}, size_t{kSplitRows} + 1, size_t{3 * kPieceRows + 5}, n}) {
    const std::vector<std::string> some(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(count));
    cases.push_back({std::to_string(count) + " rows", block_of(some, joined(some))});
  }
  const std::string unnamed(1, static_cast<char>(named + 3));
  cases.push_back({"unnamed code in the first row", block_of(with_row(0, unnamed), joined(with_row(0, unnamed)))});
  cases.push_back({"unnamed code in a middle row", block_of(with_row(n / 2, "\x01" + unnamed),
                                                          joined(with_row(n / 2, "\x01" + unnamed)))});
  cases.push_back({"unnamed code in the last row", block_of(with_row(n - 1, unnamed), joined(with_row(n - 1, unnamed)))});
  cases.push_back({"escape at the end of a middle row",
                   block_of(with_row(n / 3, "\x02\xff"), joined(with_row(n / 3, "\x02\xff")))});
  cases.push_back({"escape at the end of the last row", block_of(with_row(n - 1, "\xff"), joined(with_row(n - 1, "\xff")))});
  cases.push_back({"offsets past the code bytes", block_of(rows, codes, 1)});
  cases.push_back({"LZ4 block cut by one byte", lz4_changed(1, 0)});
  cases.push_back({"LZ4 block cut in the middle", lz4_changed(lz4_data(codes).size() / 2, 0)});
  cases.push_back({"LZ4 byte changed near the end", lz4_changed(9, 1)});
  cases.push_back({"LZ4 byte changed in the middle", lz4_changed(lz4_data(codes).size() / 2, 1)});

  const std::vector<size_t> thirds = {n / 3, n / 3, n - 2 * (n / 3)};
  cases.push_back({"three chunks", chunked(thirds)});
  cases.push_back({"chunks of a few rows", chunked({5, kMinPieceRows - 1, 1, n - 5 - kMinPieceRows})});
  cases.push_back({"unnamed code in the second of three chunks",
                   chunked(thirds, 1, [&](auto& part) { part.back() = unnamed; })});
  cases.push_back({"escape at a row's end in the last chunk",
                   chunked(thirds, 2, [&](auto& part) { part[part.size() / 2] = "\x03\xff"; })});

  uint64_t bytes = 0;
  {
    const auto good = decode_on(block_of(rows, codes), DtypeTag::Utf8, false, false);
    ASSERT_TRUE(good.has_value());
    bytes = static_cast<uint64_t>((*good)->data()->buffers[2]->size());
  }
  tbb::task_arena(4).execute([&] {
    for (const auto& c : cases) {
      ASSERT_TRUE(streamed(c.block)) << c.name;
      for (DtypeTag dtype : {DtypeTag::Utf8, DtypeTag::LargeUtf8}) expect_same(c.block, dtype, c.name);
    }
    const ByteVec good = block_of(rows, codes);
    const DecodeLimits limits[] = {{n, bytes}, {n - 1, bytes}, {n, bytes - 1}, {n, bytes / 2}};
    for (const auto& lim : limits) {
      expect_same(good, DtypeTag::Utf8,
                  "rows " + std::to_string(lim.max_rows) + " bytes " + std::to_string(lim.max_bytes), lim);
    }
    auto first_bad = decompress_to_arrow(cases[5].block, DtypeTag::Utf8, 1, 0);
    ASSERT_FALSE(first_bad.has_value());
    EXPECT_EQ(first_bad.error().to_string(), "invalid vorn file: fsst: code 13 names no symbol (the table has 10)");
  });
  // One worker, or too few rows for two pieces: not streamed.
  tbb::task_arena(1).execute([&] { EXPECT_FALSE(streamed(cases[0].block)); });
  const std::vector<std::string> few(rows.begin(), rows.begin() + kSplitRows - 1);
  tbb::task_arena(4).execute([&] {
    EXPECT_FALSE(streamed(block_of(few, joined(few))));
    // A chunk of another layout among FSST chunks.
    const std::vector<std::string> text(rows.begin(), rows.begin() + kSplitRows);
    const auto table = table_for(text);
    const ChunkEncoder mixed = [&](Rows r) { return r.size() == 100 ? write_raw(r, 0) : write_fsst(r, table, 0); };
    EXPECT_FALSE(streamed(*write_chunked(views(text), std::vector<uint64_t>{kSplitRows - 100, 100}, mixed)));
  });
}

// An index stream of several integer Dictionary blocks: each block's table
// is its own, wherever the allocator puts it.
TEST(SizedLeaf, IndexStreamOfSeveralDictionaryBlocks) {
  const std::vector<uint64_t> first = {2, 0, 1, 2, 2}, second = {1, 1, 0, 2, 0};
  ByteWriter stream;
  stream.u32(2);
  for (const auto* seg : {&first, &second}) {
    const auto block = *dict::compress(*seg);
    stream.u32(static_cast<uint32_t>(block.size()));
    stream.u32(static_cast<uint32_t>(seg->size()));
    stream.bytes(block);
  }
  const ByteVec block = Block(0, 10).u32(3).section("x").section("yy").section("zzz").section(std::move(stream).finish());
  expect_same(block, DtypeTag::Utf8, "two segments");
  auto fast = decode_on(block, DtypeTag::Utf8, true, false);
  ASSERT_TRUE(fast.has_value()) << fast.error().to_string();
  EXPECT_EQ(arrow_rows(**fast), (std::vector<std::string>{"zzz", "x", "yy", "zzz", "zzz", "yy", "yy", "x", "zzz", "x"}));
}

}  // namespace
}  // namespace zeth::string_compressor
