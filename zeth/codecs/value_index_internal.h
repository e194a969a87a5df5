// Hash tables keyed by value words.
//
// ValueIndex: numbers distinct value words in order of first appearance.
// An open-addressing table (linear probing, at most half full) keyed by the
// word; the dictionary encoder builds its dictionary with it and the
// classifier counts distinct values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zeth/types.h"

namespace zeth {

// Multiplicative hashing; callers take the top bits. The high half is
// folded in first: multiples of a large power of ten (decimals at scale 10,
// such as k * 10^10) otherwise crowd into a few slots, while words below
// 2^32 hash as by the multiplication alone.
inline uint64_t hash_word(uint64_t v) { return (v ^ (v >> 32)) * 0x9E3779B97F4A7C15ull; }
inline uint64_t hash_word(u128 v) { return hash_word(static_cast<uint64_t>(lo64(v) ^ (hi64(v) * 0xC2B2AE3D27D4EB4Full))); }

template <class Word>
class ValueIndex {
 public:
  ValueIndex() { rehash(kInitialSlots); }

  // The index of `v`, numbering it next when it is new.
  uint32_t insert(Word v) {
    size_t at = slot_of(v);
    while (true) {
      Slot& s = slots_[at];
      if (s.index_plus_one == 0) {
        const uint32_t index = static_cast<uint32_t>(values_.size());
        s.key = v;
        s.index_plus_one = index + 1;
        values_.push_back(v);
        if (values_.size() * 2 > slots_.size()) rehash(slots_.size() * 2);
        return index;
      }
      if (s.key == v) return s.index_plus_one - 1;
      at = (at + 1) & mask_;
    }
  }

  size_t size() const { return values_.size(); }
  // The distinct values, in order of first appearance.
  const std::vector<Word>& values() const { return values_; }

 private:
  struct Slot {
    Word key{};
    uint32_t index_plus_one = 0;  // 0: empty
  };
  static constexpr size_t kInitialSlots = 256;

  size_t slot_of(Word v) const { return static_cast<size_t>(hash_word(v) >> shift_); }

  void rehash(size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
    for (const Slot& s : old) {
      if (s.index_plus_one == 0) continue;
      size_t at = slot_of(s.key);
      while (slots_[at].index_plus_one != 0) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<Word> values_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
};

// ValueSet: counts distinct value words (the classifier's need). Slots hold
// only the word, 0 marking an empty slot, with the value 0 itself tracked
// apart: half the memory of a ValueIndex, so a 65,536-value run's table
// stays within the core's cache.
template <class Word>
class ValueSet {
 public:
  explicit ValueSet(size_t expected) {
    size_t slots = 256;
    while (slots < 2 * expected) slots *= 2;
    slots_.assign(slots, Word{0});
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
  }

  void insert(Word v) {
    if (v == 0) {
      has_zero_ = true;
      return;
    }
    size_t at = static_cast<size_t>(hash_word(v) >> shift_);
    while (true) {
      Word& s = slots_[at];
      if (s == v) return;
      if (s == 0) {
        s = v;
        ++size_;
        return;
      }
      at = (at + 1) & mask_;
    }
  }

  size_t size() const { return size_ + (has_zero_ ? 1 : 0); }

 private:
  std::vector<Word> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t size_ = 0;
  bool has_zero_ = false;
};

}  // namespace zeth
