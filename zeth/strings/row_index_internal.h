// RowIndex: numbers distinct byte strings in order of first appearance, for
// the dictionary layout and the chooser's distinct-value count. Open
// addressing with linear probing, at most half full; the strings are views
// owned by the caller. The hash is fixed (only counts and first-appearance
// order matter, so no per-process key is needed).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace zeth::string_compressor {

inline uint64_t hash_row(std::string_view s) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  auto mix = [](uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
  };
  uint64_t h = kMul ^ s.size();
  const char* p = s.data();
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h ^ w) * kMul;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    h = mix(h ^ w ^ (uint64_t{n} << 56)) * kMul;
  }
  return mix(h);
}

class RowIndex {
 public:
  explicit RowIndex(size_t expected = 0) {
    size_t slots = 64;
    while (slots < 2 * expected) slots *= 2;
    rehash(slots);
  }

  // The index of `s`, numbering it next when it is new.
  uint32_t insert(std::string_view s) {
    const uint64_t h = hash_row(s);
    size_t at = h & mask_;
    while (true) {
      Slot& slot = slots_[at];
      if (slot.index_plus_one == 0) {
        const auto index = static_cast<uint32_t>(rows_.size());
        slot = Slot{h, index + 1};
        rows_.push_back(s);
        if (rows_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
        return index;
      }
      if (slot.hash == h && rows_[slot.index_plus_one - 1] == s) return slot.index_plus_one - 1;
      at = (at + 1) & mask_;
    }
  }

  size_t size() const { return rows_.size(); }
  // The distinct rows in order of first appearance.
  const std::vector<std::string_view>& rows() const { return rows_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t index_plus_one = 0;  // 0: empty
  };

  void rehash(size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    for (const Slot& s : old) {
      if (s.index_plus_one == 0) continue;
      size_t at = s.hash & mask_;
      while (slots_[at].index_plus_one != 0) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> rows_;
  size_t mask_ = 0;
};

}  // namespace zeth::string_compressor
