/*
 * Checks BlockSteps against liblz4 itself. Data of several shapes is compressed by liblz4's
 * default and HC compressors, then decoded in one call and in steps, with the produced front
 * compared to the input after each step. Every truncation and many byte flips must be either
 * refused or decoded exactly as liblz4 decodes them. Hand-made blocks pin each error text, show
 * that an error sticks, and show that run_to stops at the end of the sequence that crosses its
 * target.
 */
#include "zeth/backend/lz4_steps.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zeth::lz4 {
namespace {

using Buf = std::vector<uint8_t>;

// `hc`: liblz4's high-compression parser, whose matches are longer and
// overlap more. It takes no empty input.
Buf compress(const Buf& raw, bool hc) {
  // An empty input goes to the default compressor instead.
  hc = hc && !raw.empty();
  // LZ4_compressBound is the worst-case compressed size, so the block always fits and is then
  // trimmed to the length written.
  Buf out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
  const char* src = reinterpret_cast<const char*>(raw.data());
  char* dst = reinterpret_cast<char*>(out.data());
  const int n = hc ? LZ4_compress_HC(src, dst, static_cast<int>(raw.size()), static_cast<int>(out.size()), 12)
                   : LZ4_compress_default(src, dst, static_cast<int>(raw.size()), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// What liblz4 makes of the block: true when it fills exactly `out`.
bool liblz4_accepts(const Buf& block, Buf& out) {
  // liblz4 is never asked about an empty block, so HandMadeBlocks compares output only for
  // non-empty blocks.
  if (block.empty()) return false;
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(block.size()), static_cast<int>(out.size()));
  // A negative result is liblz4's error. A short decode also counts as refusal, because BlockSteps
  // must fill its output exactly.
  return got >= 0 && static_cast<size_t>(got) == out.size();
}

enum class Shape { Random, Text, OneByte, ShortPeriods, Mixed };

// Shapes that reach every copy path: no matches, matches at offsets >= 16,
// overlapping ones at offsets 1..15, and a mix of all of them.
Buf sample(Shape shape, size_t n, unsigned seed) {
  // Seeded, so each shape and size gives the same bytes on every run.
  std::mt19937 rng(seed);
  Buf v(n);
  static const char* kWords[] = {"carefully ", "final ", "deposits ", "among ", "the ", "pending ", "requests "};
  size_t i = 0;
  while (i < n) {
    switch (shape) {
      case Shape::Random: v[i++] = static_cast<uint8_t>(rng()); break;
      case Shape::OneByte: v[i++] = 'z'; break;
      case Shape::Text:
        for (const char* w = kWords[rng() % 7]; *w && i < n; ++w) v[i++] = static_cast<uint8_t>(*w);
        break;
      case Shape::ShortPeriods: {
        // Periods 1..15 give overlapping matches. Each period gets its own letters: period 3 gives
        // 'a'+0+3.. = "def" repeated. A run of 0 just draws again.
        const size_t period = 1 + rng() % 15, run = rng() % 200;
        for (size_t k = 0; k < run && i < n; ++k) v[i++] = static_cast<uint8_t>('a' + (k % period) + period);
        break;
      }
      case Shape::Mixed: {
        const unsigned pick = rng() % 4;
        const size_t run = 1 + rng() % 40;
        for (size_t k = 0; k < run && i < n; ++k) {
          // Pick 0 is random bytes, pick 1 copies from 3 back (an overlapping offset-3 match),
          // pick 2 is zeros and pick 3 is 'q'. Pick 1 with i < 3 falls through to 'q'.
          v[i] = pick == 0 ? static_cast<uint8_t>(rng()) : pick == 1 && i >= 3 ? v[i - 3] : pick == 2 ? 0 : 'q';
          ++i;
        }
        break;
      }
    }
  }
  return v;
}

// Decodes in run_to calls stepping by `step` (0: one call for all), checking
// after each call that the front is final and the target was reached.
Buf decode_in_steps(const Buf& block, const Buf& raw, size_t step) {
  // Filled with 0xEE so that scratch from wide copies is not mistaken for output; only the
  // produced front is compared.
  Buf out(raw.size(), 0xEE);
  BlockSteps steps(block, out);
  size_t target = 0;
  do {
    // Targets are clamped to raw.size(), which ends the loop. For an empty input this makes a
    // single call with target 0.
    target = step == 0 ? raw.size() : std::min(target + step, raw.size());
    auto got = steps.run_to(target);
    EXPECT_TRUE(got) << got.error().to_string();
    if (!got) break;
    EXPECT_EQ(*got, steps.produced());
    // The result may pass the target, since whole sequences are decoded.
    EXPECT_GE(*got, target);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(*got), raw.begin()));
  } while (target < raw.size());
  EXPECT_TRUE(steps.finished());
  EXPECT_EQ(steps.produced(), raw.size());
  return out;
}

TEST(Lz4Steps, RoundTripsInOneCallAndInSteps) {
  // Sizes sit around the 12- and 13-byte end rules, around 64 KiB (the reach of a u16 offset) and
  // well past it.
  const size_t sizes[] = {0, 1, 5, 12, 13, 16, 17, 31, 32, 33, 64, 100, 4096, 12 << 10, 13 << 10, 16 << 10,
                          32 << 10, 64 << 10, (64 << 10) + 1, 200 << 10};
  const Shape shapes[] = {Shape::Random, Shape::Text, Shape::OneByte, Shape::ShortPeriods, Shape::Mixed};
  for (bool hc : {false, true}) {
    for (Shape shape : shapes) {
      for (size_t n : sizes) {
        SCOPED_TRACE(testing::Message() << "hc " << hc << " shape " << static_cast<int>(shape) << " size " << n);
        const Buf raw = sample(shape, n, static_cast<unsigned>(n) + 7);
        const Buf block = compress(raw, hc);
        for (size_t step : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}, size_t{65536}}) {
          // A step of 1 costs one run_to call per output byte.
          if (step == 1 && n > 4096) continue;  // one byte at a time: small blocks suffice
          EXPECT_EQ(decode_in_steps(block, raw, step), raw) << "step " << step;
        }
      }
    }
  }
}

TEST(Lz4Steps, EveryTruncationAndEveryByteFlip) {
  // A cut block is refused; a changed one either refused or decoded as
  // liblz4 decodes it.
  const Buf raw = sample(Shape::Mixed, 300, 3);
  const Buf block = compress(raw, false);
  // Every proper prefix, the empty one included, must fail, because the last sequence must end
  // exactly at the end of the input.
  for (size_t cut = 0; cut < block.size(); ++cut) {
    const Buf part(block.begin(), block.begin() + static_cast<ptrdiff_t>(cut));
    Buf out(raw.size());
    EXPECT_FALSE(BlockSteps(part, out).run_to(raw.size())) << "cut at " << cut;
  }
  for (size_t at = 0; at < block.size(); ++at) {
    // Flips the lowest bit, one bit of the high nibble, and every bit of the byte.
    for (uint8_t x : {uint8_t{0x01}, uint8_t{0x10}, uint8_t{0xFF}}) {
      Buf changed = block;
      changed[at] ^= x;
      Buf ours(raw.size()), theirs(raw.size());
      // Refusing is always allowed. Whatever BlockSteps accepts must be accepted by liblz4 with
      // the same bytes, since the accepted blocks are a subset of liblz4's.
      if (!BlockSteps(changed, ours).run_to(raw.size())) continue;
      ASSERT_TRUE(liblz4_accepts(changed, theirs)) << "byte " << at << " ^ " << int{x};
      EXPECT_EQ(ours, theirs) << "byte " << at << " ^ " << int{x};
    }
  }
}

Buf cat(std::initializer_list<Buf> parts) {
  Buf v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
Buf str(const std::string& s) { return Buf(s.begin(), s.end()); }
Buf rep(uint8_t b, size_t n) { return Buf(n, b); }

// Eight literals, a match of `token & 15` + 4 at `offset`, five last literals.
Buf seq(uint8_t token, uint16_t offset) {
  // Layout is token, literals at bytes 1..8, offset at bytes 9..10, last token 0x50, then five
  // literals. With token 0x84 the match is 4+4 = 8 bytes, so the output is 8+8+5 = 21.
  return cat({{token}, str("abcdefgh"), {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)},
              {0x50},
              str("12345")});
}

TEST(Lz4Steps, HandMadeBlocks) {
  struct Case {
    const char* name;
    Buf block;
    size_t dst;
    const char* error;    // nullptr: accepted, with liblz4's bytes
    bool liblz4_refuses;  // plainly malformed: liblz4 refuses it as well
  };
  // Output sizes follow from seq. For example, 0x85 makes a 9-byte match ending at byte 17 of 21,
  // which is 4 bytes from the end, so it is refused.
  const Case cases[] = {
      {"literals, match, literals", seq(0x84, 8), 21, nullptr, false},
      {"empty block into nothing", {}, 0, nullptr, false},
      {"a zero token into nothing", {0x00}, 0, nullptr, false},
      {"one literal", {0x10, 'x'}, 1, nullptr, false},
      {"overlapping match at offset 1", cat({{0x1F}, str("a"), {1, 0}, {1}, {0x50}, str("bbbbb")}), 26, nullptr,
       false},
      {"empty block into one byte", {}, 1, "expected a token, found the end of the input", true},
      {"offset 0", seq(0x84, 0), 21, "match offset 0", false},
      {"offset past the bytes produced", seq(0x84, 9), 21, "a match reaches before the start of the output", true},
      {"match ending in the last 5 bytes", seq(0x85, 8), 21, "a match ends within the last 5 bytes of the output",
       true},
      {"match starting in the last 12 bytes", seq(0x80, 8), 17,
       "a match starts within the last 12 bytes of the output", true},
      {"last sequence with a match", cat({{0x84}, str("abcdefgh"), {8, 0}, {0x55}, str("12345")}), 21,
       "the last sequence has a match length", false},
      {"missing literal extension", {0xF0}, 300, "literal length runs past the end of the input", true},
      {"truncated literal extension", {0xF0, 0xFF}, 300, "literals run past the end of the input", true},
      {"truncated offset", cat({{0x84}, str("abcdefgh"), {8}}), 21,
       "a match starts within the last 8 bytes of the input", true},
      {"literal run past the input", cat({{0x90}, str("abcdefgh")}), 9, "literals run past the end of the input",
       true},
      {"trailing garbage after the last literals", cat({seq(0x84, 8), str("xyz")}), 21,
       "a match starts within the last 8 bytes of the input", true},
      {"trailing garbage of 8 bytes", cat({seq(0x84, 8), str("xyzxyzxy")}), 21,
       "a match starts within the last 12 bytes of the output", true},
      {"output too small", seq(0x84, 8), 20, "a match ends within the last 5 bytes of the output", true},
      {"output too large", seq(0x84, 8), 22, "the last literals do not fill the output exactly", true},
      {"output far too large", seq(0x84, 8), 100, "the last literals do not fill the output exactly", true},
      {"literal 255-run past the input", cat({{0xF0}, rep(0xFF, 40), {0x00}, str("abc")}), 1 << 20,
       "literals run past the end of the input", true},
      {"match 255-run past the output",
       cat({{0x8F}, str("abcdefgh"), {8, 0}, rep(0xFF, 64), {0x00}, {0x50}, str("12345")}), 21,
       "a match runs past the end of the output", true},
      {"match 255-run past the input", cat({{0x8F}, str("abcdefgh"), {8, 0}, rep(0xFF, 6)}), 1 << 20,
       "match length runs past the end of the input", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The liblz4 result goes to its own buffer, so both decodes start from separate memory.
    Buf out(c.dst, 0xEE), theirs(c.dst);
    BlockSteps steps(c.block, out);
    auto got = steps.run_to(c.dst);
    if (!c.error) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_TRUE(steps.finished());
      if (!c.block.empty()) {
        ASSERT_TRUE(liblz4_accepts(c.block, theirs));
        EXPECT_EQ(out, theirs);
      }
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorKind::Lz4);
    EXPECT_NE(got.error().to_string().find(std::string("malformed block: ") + c.error), std::string::npos)
        << got.error().to_string();
    EXPECT_FALSE(steps.finished());
    // An error sticks.
    EXPECT_FALSE(steps.run_to(0));
    EXPECT_FALSE(steps.run_to(c.dst));
    // The cases with liblz4_refuses false (offset 0, last sequence with a match) are ones liblz4
    // may still decode but BlockSteps refuses.
    if (c.liblz4_refuses) {
      EXPECT_FALSE(liblz4_accepts(c.block, theirs));
    }
  }
}

TEST(Lz4Steps, ErrorTexts) {
  Buf out(21);
  // The offset occupies input bytes 9..10, and the reported position is the byte just after it.
  EXPECT_EQ(BlockSteps(seq(0x84, 0), out).run_to(21).error().to_string(),
            "lz4 error: malformed block: match offset 0 (at input byte 11)");
  // The error names where it was found; what earlier calls produced stays.
  Buf block = cat({{0x84}, str("abcdefgh"), {8, 0}, {0x04}, {40, 0}, {0x50}, str("12345")});
  Buf out2(30);
  BlockSteps steps(block, out2);
  // A target of 1 decodes the whole first sequence: 8 literals plus an 8-byte match.
  EXPECT_EQ(*steps.run_to(1), 16u);
  EXPECT_EQ(steps.run_to(30).error().to_string(),
            "lz4 error: malformed block: a match reaches before the start of the output (at input byte 14)");
  // The failed call leaves the 16 bytes already produced in place.
  EXPECT_EQ(steps.produced(), 16u);
}

TEST(Lz4Steps, StopsAtTheSequenceThatCrossesTheTarget) {
  // 40 literals, a match of 100 at offset 40, then 20 literals.
  const Buf raw = [] {
    Buf v = sample(Shape::Random, 40, 1);
    for (int i = 0; i < 100; ++i) v.push_back(v[v.size() - 40]);
    Buf tail = sample(Shape::Random, 20, 2);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  }();
  // 0xFF with 25 gives 15+25 = 40 literals and a match length of 15+4+81 = 100. 0xF0 with 5 gives
  // 15+5 = 20 last literals.
  const Buf block = cat({{0xFF}, {40 - 15}, Buf(raw.begin(), raw.begin() + 40), {40, 0}, {100 - 19}, {0xF0}, {5},
                         Buf(raw.begin() + 140, raw.end())});
  Buf out(raw.size());
  BlockSteps steps(block, out);
  EXPECT_EQ(*steps.run_to(0), 0u);
  // 40 literals plus the 100-byte match = 140.
  EXPECT_EQ(*steps.run_to(1), 140u);  // the whole first sequence
  // This target is already reached, so nothing more is decoded.
  EXPECT_EQ(*steps.run_to(140), 140u);
  EXPECT_FALSE(steps.finished());
  // The last sequence adds its 20 literals, reaching 160 and the end of the block.
  EXPECT_EQ(*steps.run_to(141), 160u);
  EXPECT_TRUE(steps.finished());
  // A target past dst.size() is treated as all of dst.
  EXPECT_EQ(*steps.run_to(1000), 160u);
  EXPECT_EQ(out, raw);
}

}  // namespace
}  // namespace zeth::lz4
