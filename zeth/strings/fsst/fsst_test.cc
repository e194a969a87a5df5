#include "zeth/strings/fsst/fsst.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeth::fsst {
namespace {

Symbol sym(std::string_view s) { return make_symbol(s); }

Bytes bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

std::string decode_all(const Decoder& d, std::string_view codes) {
  auto size = d.decoded_size(bytes_of(codes));
  EXPECT_TRUE(size.has_value()) << size.error().to_string();
  if (!size) return {};
  std::string out(*size + kDecodeSlack, '\0');
  d.decode(bytes_of(codes), {reinterpret_cast<uint8_t*>(out.data()), *size}, kDecodeSlack);
  out.resize(*size);
  return out;
}

std::string compress_row(const SymbolTable& t, std::string_view row) {
  std::vector<uint8_t> out;
  t.compress(row, out);
  return {out.begin(), out.end()};
}

TEST(FsstDecoder, TableChecks) {
  struct Case {
    const char* name;
    std::vector<Symbol> symbols;
    std::string error;  // empty: accepted
  };
  std::vector<Symbol> full;
  for (int i = 0; i < 255; ++i) full.push_back({static_cast<uint64_t>(i), 1});
  std::vector<Symbol> too_many = full;
  too_many.push_back({0, 1});
  const Case cases[] = {
      {"no symbols", {}, ""},
      {"lengths in stored order", {sym("ab"), sym("cd"), sym("xyz"), sym("12345678"), sym("a"), sym("b")}, ""},
      {"only long symbols", {sym("ab"), sym("abc")}, ""},
      {"255 one-byte symbols", full, ""},
      {"256 symbols", too_many, "invalid vorn file: fsst table: 256 symbols, at most 255"},
      {"length 0", {{0, 0}}, "invalid vorn file: fsst table: symbol 0 has length 0"},
      {"length 9", {sym("ab"), {0, 9}}, "invalid vorn file: fsst table: symbol 1 has length 9"},
      {"long after one-byte", {sym("a"), sym("ab")},
       "invalid vorn file: fsst table: symbol 1 of 2 bytes follows the one-byte symbols"},
      {"decreasing length", {sym("abc"), sym("ab")},
       "invalid vorn file: fsst table: symbol 1 of 2 bytes follows a longer one of 3 bytes"},
  };
  for (const Case& c : cases) {
    auto d = Decoder::make(c.symbols);
    if (c.error.empty()) {
      ASSERT_TRUE(d.has_value()) << c.name << ": " << d.error().to_string();
      EXPECT_EQ(d->symbol_count(), c.symbols.size()) << c.name;
    } else {
      ASSERT_FALSE(d.has_value()) << c.name;
      EXPECT_EQ(d.error().kind(), ErrorKind::InvalidFile) << c.name;
      EXPECT_EQ(d.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(FsstDecoder, DecodesHandWrittenCodes) {
  // Three symbols, far fewer than 255: codes 3..254 name nothing.
  auto d = Decoder::make(std::vector<Symbol>{sym("ab"), sym("xyz"), sym("q")});
  ASSERT_TRUE(d.has_value());
  struct Case {
    std::string codes;
    std::string decoded;
  };
  const Case cases[] = {
      {"", ""},
      {std::string("\x00", 1), "ab"},
      {std::string("\x00\x01\x02\x00", 4), "abxyzqab"},
      {"\xff" "Z", "Z"},
      {"\xff\xff", "\xff"},
      {std::string("\x01\xff\x00\x02", 4), std::string("xyz\x00q", 5)},
      // Long enough for the four-codes-at-a-time path, escapes in between.
      {std::string("\x00\x01\x02\x00\x01\x02\x00\x01\xff!\x02\x02\x02\x02\x00\x00\x00\x00\x00", 19),
       "abxyzqabxyzqabxyz!qqqqababababab"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(*d, c.codes), c.decoded);
}

TEST(FsstDecoder, RefusesBadCodes) {
  auto d = Decoder::make(std::vector<Symbol>{sym("ab"), sym("xyz"), sym("q")});
  ASSERT_TRUE(d.has_value());
  struct Case {
    std::string codes;
    std::string error;
  };
  const Case cases[] = {
      {std::string("\x00\x03", 2), "invalid vorn file: fsst: code 3 names no symbol (the table has 3)"},
      {"\xfe", "invalid vorn file: fsst: code 254 names no symbol (the table has 3)"},
      {"\xff", "invalid vorn file: fsst: escape without a literal at the end of a row"},
      {std::string("\x00\x01\xff", 3), "invalid vorn file: fsst: escape without a literal at the end of a row"},
      // An escaped 3 is a literal, not a code; the 7 after it is one.
      {std::string("\xff\x03\x07", 3), "invalid vorn file: fsst: code 7 names no symbol (the table has 3)"},
  };
  for (const Case& c : cases) {
    auto size = d->decoded_size(bytes_of(c.codes));
    ASSERT_FALSE(size.has_value()) << c.error;
    EXPECT_EQ(size.error().to_string(), c.error);
  }
}

// Decoding a range with no slack must leave every byte after it alone: a
// parallel decoder hands neighbouring ranges of one buffer to different
// threads.
TEST(FsstDecoder, StaysInsideItsRangeWithoutSlack) {
  auto d = Decoder::make(std::vector<Symbol>{sym("ab"), sym("12345678"), sym("q")});
  ASSERT_TRUE(d.has_value());
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::string codes;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const unsigned r = rng() % 4;
      if (r == 3) {
        codes += '\xff';
        codes += static_cast<char>(rng());
      } else {
        codes += static_cast<char>(r);
      }
    }
    auto size = d->decoded_size(bytes_of(codes));
    ASSERT_TRUE(size.has_value());
    std::vector<uint8_t> buf(*size + 64, 0xEE);
    d->decode(bytes_of(codes), {buf.data(), *size}, 0);
    for (size_t i = *size; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE) << "trial " << trial << " byte " << i;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + *size), decode_all(*d, codes));
  }
}

// decode_rows decodes many rows in one pass: the same bytes as decoding each
// row alone, the same errors, and a refusal once the output is full.
TEST(FsstDecoder, DecodesRowsInOnePass) {
  auto d = Decoder::make(std::vector<Symbol>{sym("ab"), sym("12345678"), sym("q")});
  ASSERT_TRUE(d.has_value());
  const std::string codes = std::string("\x00\x01\x02\x00", 4) + "\xff!" + std::string("\x01\x01\x01\x01\x01", 5) + "" +
                            std::string("\x02\xff\x00", 3);
  const std::vector<uint64_t> bounds = {0, 4, 6, 11, 11, 14};
  const std::vector<std::string> rows = {"ab12345678qab", "!", std::string(40, ' '), "", std::string("q\0", 2)};
  std::vector<std::string> want;
  for (size_t r = 0; r + 1 < bounds.size(); ++r) want.push_back(decode_all(*d, codes.substr(bounds[r], bounds[r + 1] - bounds[r])));
  EXPECT_EQ(want[0], "ab12345678qab");
  EXPECT_EQ(want[2], "1234567812345678123456781234567812345678");

  std::string joined;
  for (const auto& w : want) joined += w;
  struct Case {
    size_t capacity;
    std::string error;  // empty: decodes
  };
  const Case cases[] = {
      {joined.size(), ""},
      {8 * codes.size(), ""},
      {joined.size() - 1, "invalid vorn file: fsst: rows decode to more than 55 bytes"},
      {10, "invalid vorn file: fsst: rows decode to more than 10 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.capacity + kDecodeSlack + 32, 0xEE);
    std::vector<int32_t> ends(bounds.size() - 1, -1);
    auto n = d->decode_rows(bytes_of(codes), bounds, {out.data(), c.capacity}, ends.data(), 100);
    if (!c.error.empty()) {
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error().to_string(), c.error);
      continue;
    }
    ASSERT_TRUE(n.has_value()) << n.error().to_string();
    EXPECT_EQ(*n, joined.size());
    EXPECT_EQ(std::string(out.begin(), out.begin() + *n), joined);
    size_t end = 100;
    for (size_t r = 0; r < want.size(); ++r) EXPECT_EQ(ends[r], static_cast<int32_t>(end += want[r].size()));
    // Nothing written past the capacity and its slack.
    for (size_t i = c.capacity + kDecodeSlack; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }

  struct Bad {
    std::string codes;
    std::vector<uint64_t> bounds;
    std::string error;
  };
  const Bad bad[] = {
      {std::string("\x00\x07", 2), {0, 1, 2}, "invalid vorn file: fsst: code 7 names no symbol (the table has 3)"},
      {std::string("\x00\xff", 2), {0, 2}, "invalid vorn file: fsst: escape without a literal at the end of a row"},
      // The escape's literal belongs to the next row: the first row ends inside the escape.
      {"\xff!", {0, 1, 2}, "invalid vorn file: fsst: escape without a literal at the end of a row"},
  };
  for (const Bad& b : bad) {
    std::vector<uint8_t> out(64 + kDecodeSlack);
    std::vector<int32_t> ends(b.bounds.size() - 1);
    auto n = d->decode_rows(bytes_of(b.codes), b.bounds, {out.data(), 64}, ends.data(), 0);
    ASSERT_FALSE(n.has_value()) << b.error;
    EXPECT_EQ(n.error().to_string(), b.error);
  }
}

// decoded_size takes sixteen codes at a time from the stored order's length
// steps: it must agree, code for code, with a plain reading of the table on
// tables of every shape and on runs with escapes anywhere (an escaped 0xFF
// among them), codes that name nothing, and escapes cut off at the end.
TEST(FsstDecoder, DecodedSizeAgreesWithAPlainReading) {
  std::vector<std::vector<Symbol>> tables = {
      {},
      {sym("a"), sym("b")},
      {sym("ab"), sym("cd")},
      {sym("ab"), sym("xyz"), sym("wxyz"), sym("12345"), sym("123456"), sym("1234567"), sym("12345678"), sym("q")},
      {sym("abc"), sym("abc"), sym("1234567"), sym("z"), sym("y")},
  };
  std::vector<Symbol> full;
  for (int i = 0; i < 255; ++i) full.push_back({static_cast<uint64_t>(i) * 0x0101, static_cast<uint8_t>(i < 200 ? 2 + i / 40 : 1)});
  tables.push_back(full);
  std::mt19937 rng(17);
  for (const auto& symbols : tables) {
    auto d = Decoder::make(symbols);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    for (int trial = 0; trial < 2000; ++trial) {
      std::string codes;
      const int n = static_cast<int>(rng() % 70);
      const unsigned unnamed_odds = trial % 4 == 0 ? 30 : 0;  // a quarter of the runs may name nothing
      for (int i = 0; i < n; ++i) {
        const unsigned r = rng() % 100;
        if (r < 8) {
          codes += '\xff';
          codes += static_cast<char>(r < 3 ? 0xff : rng());  // escaped 0xFF now and then
        } else if (r < 8 + unnamed_odds / 10 && symbols.size() < 255) {
          codes += static_cast<char>(symbols.size() + rng() % (255 - symbols.size()));
        } else if (!symbols.empty()) {
          codes += static_cast<char>(rng() % symbols.size());
        }
      }
      if (trial % 7 == 0) codes += '\xff';  // an escape without its literal
      // The plain reading. An escape cut off at the end is reported before
      // a code that names nothing, wherever that code is.
      uint64_t want = 0;
      std::string unnamed, error;
      for (size_t i = 0; i < codes.size();) {
        const auto c = static_cast<uint8_t>(codes[i]);
        if (c == kEscapeCode) {
          if (i + 1 == codes.size()) error = "invalid vorn file: fsst: escape without a literal at the end of a row";
          want += 1;
          i += 2;
          continue;
        }
        if (c >= symbols.size() && unnamed.empty()) {
          unnamed = "invalid vorn file: fsst: code " + std::to_string(c) + " names no symbol (the table has " +
                    std::to_string(symbols.size()) + ")";
        }
        want += c < symbols.size() ? symbols[c].length : 0;
        ++i;
      }
      if (error.empty()) error = unnamed;
      auto got = d->decoded_size(bytes_of(codes));
      if (error.empty()) {
        ASSERT_TRUE(got.has_value()) << got.error().to_string();
        ASSERT_EQ(*got, want) << "trial " << trial;
      } else {
        ASSERT_FALSE(got.has_value()) << "trial " << trial << ": " << error;
        ASSERT_EQ(got.error().to_string(), error) << "trial " << trial;
      }
    }
  }
}

// decode_rows and decode take sixteen codes at a time, escapes without a
// branch: on long runs of every mix (escapes anywhere, escaped 0xFF bytes
// and runs of them, codes that name nothing, rows that end inside an
// escape, empty rows, runs longer than one batch of positions, outputs of
// exact size and of 8 bytes a code) they must agree with a plain reading,
// byte for byte, end for end and error for error (the first in row order).
TEST(FsstDecoder, LongRunsAgreeWithAPlainReading) {
  std::vector<std::vector<Symbol>> tables = {
      {},
      {sym("a")},
      {sym("ab"), sym("xyz"), sym("wxyz"), sym("12345"), sym("123456"), sym("1234567"), sym("12345678"), sym("q")},
  };
  std::vector<Symbol> full;
  for (int i = 0; i < 255; ++i) full.push_back({static_cast<uint64_t>(i) * 0x0101010101ull, static_cast<uint8_t>(i < 200 ? 2 + i / 40 : 1)});
  tables.push_back(full);
  struct Mix {
    const char* name;
    unsigned escapes;   // per 100 codes
    unsigned ff;        // per 100 escapes: the literal is 0xFF
    unsigned unnamed;   // per 10,000 codes
    unsigned cut;       // per 100 rows: the row ends right after an escape
    size_t codes;       // about this many in all
    size_t row_codes;   // rows of up to this many codes
  };
  const Mix mixes[] = {
      {"no escapes", 0, 0, 0, 0, 3000, 40},
      {"some escapes", 6, 0, 0, 0, 3000, 40},
      {"escapes only", 100, 0, 0, 0, 3000, 40},
      {"escaped 0xFF", 20, 50, 0, 0, 3000, 40},
      {"runs of 0xFF", 100, 100, 0, 0, 3000, 40},
      {"empty and short rows", 6, 10, 0, 0, 3000, 3},
      {"long batches", 6, 10, 0, 0, 40000, 40},
      {"one long row", 6, 10, 0, 0, 20000, 20000},
      {"a code that names nothing", 6, 10, 3, 0, 3000, 40},
      {"a row cut inside an escape", 6, 10, 0, 2, 3000, 40},
  };
  std::mt19937 rng(23);
  for (const auto& symbols : tables) {
    auto d = Decoder::make(symbols);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    for (const Mix& m : mixes) {
      for (int trial = 0; trial < 6; ++trial) {
        const std::string what = std::string(m.name) + ", " + std::to_string(symbols.size()) + " symbols, trial " +
                                 std::to_string(trial);
        std::string codes;
        std::vector<uint64_t> bounds = {0};
        while (codes.size() < m.codes) {
          const size_t want = rng() % (m.row_codes + 1);
          const size_t start = codes.size();
          while (codes.size() - start < want) {
            if (rng() % 100 < m.escapes || symbols.empty()) {
              codes += '\xff';
              codes += static_cast<char>(rng() % 100 < m.ff ? 0xff : rng());
            } else if (rng() % 10000 < m.unnamed && symbols.size() < 255) {
              codes += static_cast<char>(symbols.size() + rng() % (255 - symbols.size()));
            } else {
              codes += static_cast<char>(rng() % symbols.size());
            }
          }
          if (rng() % 100 < m.cut) codes += '\xff';
          bounds.push_back(codes.size());
        }
        // The plain reading, row by row: the bytes, each row's end, and the
        // first error.
        std::string joined, error;
        std::vector<uint64_t> want_ends;
        for (size_t r = 0; r + 1 < bounds.size() && error.empty(); ++r) {
          for (size_t i = bounds[r]; i < bounds[r + 1] && error.empty();) {
            const auto c = static_cast<uint8_t>(codes[i]);
            if (c == kEscapeCode) {
              if (i + 1 == bounds[r + 1]) {
                error = "invalid vorn file: fsst: escape without a literal at the end of a row";
              } else {
                joined += codes[i + 1];
              }
              i += 2;
            } else if (c >= symbols.size()) {
              error = "invalid vorn file: fsst: code " + std::to_string(c) + " names no symbol (the table has " +
                      std::to_string(symbols.size()) + ")";
            } else {
              joined += symbols[c].view();
              ++i;
            }
          }
          want_ends.push_back(joined.size());
        }
        for (const size_t capacity : {joined.size(), 8 * codes.size()}) {
          std::vector<uint8_t> out(capacity + 32, 0xEE);
          std::vector<int64_t> ends(bounds.size() - 1, -1);
          auto n = d->decode_rows(bytes_of(codes), bounds, {out.data(), capacity}, ends.data(), 7);
          if (!error.empty()) {
            ASSERT_FALSE(n.has_value()) << what;
            ASSERT_EQ(n.error().to_string(), error) << what;
            continue;
          }
          ASSERT_TRUE(n.has_value()) << what << ": " << n.error().to_string();
          ASSERT_EQ(*n, joined.size()) << what;
          ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<ptrdiff_t>(*n)), joined) << what;
          for (size_t r = 0; r < want_ends.size(); ++r) ASSERT_EQ(ends[r], static_cast<int64_t>(7 + want_ends[r])) << what;
          for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << what;
        }
        if (error.empty()) {
          // The whole run at once, without row ends, into an exact output.
          const std::string all = codes;
          ASSERT_EQ(decode_all(*d, all), joined) << what;
        }
      }
    }
  }
}

std::vector<std::string> sample_sets(int which) {
  std::mt19937 rng(11 + which);
  std::vector<std::string> rows;
  switch (which) {
    case 0: {  // words from a small vocabulary
      const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "carefully ",
                             "final ", "deposits ", "among ", "the ", "pending ", "requests "};
      for (int r = 0; r < 500; ++r) {
        std::string s;
        for (int w = 0, k = 2 + static_cast<int>(rng() % 10); w < k; ++w) s += words[rng() % 15];
        rows.push_back(s);
      }
      break;
    }
    case 1:  // every byte value, random binary
      for (int r = 0; r < 300; ++r) {
        std::string s(rng() % 50, '\0');
        for (char& c : s) c = static_cast<char>(rng());
        rows.push_back(s);
      }
      break;
    case 2:  // empty rows, single bytes, zero bytes at the ends
      rows = {"", "a", std::string(1, '\0'), std::string("a\0\0", 3), std::string("\0\0\0\0\0\0\0\0\0", 9), "",
              "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", std::string("ab\0", 3)};
      break;
    case 3:  // one long row
      rows.push_back({});
      for (int i = 0; i < 100000; ++i) rows.back() += static_cast<char>('a' + (i * 7 + i / 13) % 26);
      break;
  }
  return rows;
}

TEST(FsstSymbolTable, TrainedTablesRoundTrip) {
  for (int which = 0; which < 4; ++which) {
    auto rows = sample_sets(which);
    std::vector<std::string_view> views(rows.begin(), rows.end());
    SymbolTable t = SymbolTable::train(views);
    ASSERT_LE(t.symbols().size(), kMaxSymbols);
    auto d = Decoder::make(t.symbols());
    ASSERT_TRUE(d.has_value()) << "set " << which << ": " << d.error().to_string();
    for (const std::string& row : rows) {
      ASSERT_EQ(decode_all(*d, compress_row(t, row)), row) << "set " << which;
    }
    // Strings the table was not trained on still round-trip (escapes).
    const std::string other = std::string("\x01\x02\xff\xfe zebra", 10) + rows.front();
    EXPECT_EQ(decode_all(*d, compress_row(t, other)), other);
  }
}

TEST(FsstSymbolTable, TrainingIsDeterministicAndCompresses) {
  auto rows = sample_sets(0);
  std::vector<std::string_view> views(rows.begin(), rows.end());
  SymbolTable a = SymbolTable::train(views);
  SymbolTable b = SymbolTable::train(views);
  ASSERT_EQ(std::vector<Symbol>(a.symbols().begin(), a.symbols().end()),
            std::vector<Symbol>(b.symbols().begin(), b.symbols().end()));
  size_t raw = 0, coded = 0;
  for (const auto& r : rows) {
    raw += r.size();
    coded += compress_row(a, r).size();
  }
  // Fifteen words: a working table covers most of each word with one code.
  EXPECT_LT(coded * 3, raw) << "raw " << raw << " coded " << coded;
}

TEST(FsstSymbolTable, EmptySampleGivesEmptyTable) {
  SymbolTable t = SymbolTable::train({});
  EXPECT_TRUE(t.symbols().empty());
  EXPECT_EQ(compress_row(t, "ab"), "\xff" "a\xff" "b");
}

// Hand-made tables may hold long symbols the lookup cannot place (two with
// one three-byte prefix) and symbols that end in zero bytes, which must not
// match the zero padding after a string's last byte.
TEST(FsstSymbolTable, HandMadeTablesCompressCorrectly) {
  const std::vector<Symbol> symbols = {sym("ab"), sym(std::string("a\0\0", 3)), sym("abcd"), sym("abce"),
                                       sym("abcdefgh"), sym("a")};
  SymbolTable t = SymbolTable::from_symbols(symbols);
  auto d = Decoder::make(t.symbols());
  ASSERT_TRUE(d.has_value());
  const std::string rows[] = {"a", "ab", "abc", "abcd", "abce", "abcdefgh", "abcdefghabce", std::string("a\0", 2),
                              std::string("a\0\0", 3), std::string("xa\0\0", 4), ""};
  for (const std::string& row : rows) EXPECT_EQ(decode_all(*d, compress_row(t, row)), row);
  EXPECT_EQ(compress_row(t, "a"), std::string("\x05", 1));
  EXPECT_EQ(compress_row(t, std::string("a\0\0", 3)), std::string("\x01", 1));
}

}  // namespace
}  // namespace zeth::fsst
