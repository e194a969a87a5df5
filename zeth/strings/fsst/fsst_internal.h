// The compressor's lookup tables, shared by compression and training.
//
// Greedy longest match in two probes (after the FSST paper): symbols of 3 to
// 8 bytes live in a hash table keyed by their first three bytes, at most one
// per slot, so one masked compare of the next eight input bytes finds the
// only long candidate; when it does not match, a table indexed by the next
// two bytes holds the best choice of at most two bytes (a two-byte symbol,
// else a one-byte symbol, else an escape). Training only admits a long
// symbol whose slot is free, which keeps this exact for trained tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "zeth/byte_cursor.h"
#include "zeth/strings/fsst/fsst.h"

namespace zeth::fsst {

// One slot of the long-symbol hash table. An empty slot has mask 0 and a
// symbol of all ones, so the masked compare never matches it.
struct HashSlot {
  uint64_t symbol = ~uint64_t{0};
  uint64_t mask = 0;
  uint8_t length = 0;
  uint8_t code = 0;
};

// A short step: bits 0-7 the code byte (255 for an escape), bit 8 set for an
// escape (two code bytes: 255 and the literal), bits 12-15 the input bytes
// covered (1 or 2).
using ShortStep = uint16_t;

inline constexpr ShortStep short_symbol(uint8_t code, unsigned length) {
  return static_cast<ShortStep>(code | (length << 12));
}
inline constexpr ShortStep kShortEscape = static_cast<ShortStep>(kEscapeCode | 0x100 | (1u << 12));

inline constexpr uint64_t length_mask(unsigned length) {
  return length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
}

struct Matcher {
  static constexpr unsigned kHashBits = 11;
  static constexpr size_t kHashSize = size_t{1} << kHashBits;

  // Multiplicative hash of the first three bytes (fixed constant: training
  // and compression must agree and stay deterministic).
  static size_t hash3(uint64_t word) {
    return static_cast<size_t>(((word & 0xFFFFFF) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
  }

  // Lookup for `symbols` in code order. The first of equal one- or two-byte
  // symbols wins; a long symbol whose slot is taken is left out.
  explicit Matcher(std::span<const Symbol> symbols);

  std::array<HashSlot, kHashSize> hash;
  std::array<ShortStep, 65536> pairs;  // by the next two bytes, first byte lowest
  std::array<ShortStep, 256> singles;  // by the last byte of a string
};

// Walks `row` greedily, calling step(code, escaped, literal, length) for
// every emitted symbol or escape: `code` is the symbol's code (255 for an
// escape), `literal` the first byte at the position, `length` the input bytes
// covered. Probes read eight bytes at a time; bytes up to `readable_end` (at
// or past the row's end, e.g. the next rows of one buffer) may be read
// directly, later ones come from a zero-padded copy. A symbol never matches
// past the row's end.
template <class Step>
inline void scan(const Matcher& m, std::string_view row, const char* readable_end, Step&& step) {
  const auto* base = reinterpret_cast<const uint8_t*>(row.data());
  const size_t n = row.size();
  const auto readable = static_cast<size_t>(readable_end - row.data());  // at least n
  uint8_t tail[16] = {};
  size_t tail_at = SIZE_MAX;  // row offset of tail[0], once copied
  size_t i = 0;
  while (i < n) {
    uint64_t w;
    if (readable - i >= 8) [[likely]] {
      w = load_u64_le(base + i);
    } else {
      if (tail_at == SIZE_MAX) {
        std::memcpy(tail, base + i, n - i);
        tail_at = i;
      }
      w = load_u64_le(tail + (i - tail_at));
    }
    const size_t rest = n - i;
    const HashSlot& s = m.hash[Matcher::hash3(w)];
    if (s.length <= rest && (w & s.mask) == s.symbol) {
      step(s.code, false, static_cast<uint8_t>(w), s.length);
      i += s.length;
      continue;
    }
    const ShortStep e = rest >= 2 ? m.pairs[w & 0xFFFF] : m.singles[w & 0xFF];
    step(static_cast<uint8_t>(e), (e & 0x100) != 0, static_cast<uint8_t>(w), e >> 12);
    i += e >> 12;
  }
}

template <class Step>
inline void scan(const Matcher& m, std::string_view row, Step&& step) {
  scan(m, row, row.data() + row.size(), std::forward<Step>(step));
}

}  // namespace zeth::fsst
