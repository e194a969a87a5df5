// FSST symbol-table training by iterated gain counting (the FSST paper,
// section 4): start from an empty table; in every generation compress the
// sample greedily with the current table, count how often each symbol and
// each pair of neighbouring symbols is emitted, and build the next table
// from the candidates with the highest gain (occurrences times length):
// the symbols themselves and the concatenations of counted pairs of at most
// eight bytes. Escaped bytes count as one-byte symbols, so a generation can
// grow symbols from single bytes to pairs, and later to longer pieces.
//
// Deterministic: no randomness, a fixed hash, and ties between candidates
// broken by length and bytes.
#include <algorithm>
#include <memory>
#include <vector>

#include "zeth/strings/fsst/fsst.h"
#include "zeth/strings/fsst/fsst_internal.h"

namespace zeth::fsst {

namespace {

constexpr int kGenerations = 5;
// Training reads at most this many bytes of each sample row: a sample of a
// few rows can hold one very long row, and the table only needs its start.
constexpr size_t kMaxTrainBytesPerRow = 32 * 1024;
// Counter index: codes 0..254 of the current table, then 256 + b for an
// escaped byte b.
constexpr size_t kIndexCount = 512;

struct Candidate {
  uint64_t bytes;
  uint8_t length;
  uint64_t gain;
};

class Counters {
 public:
  Counters() : single_(kIndexCount, 0), pair_(kIndexCount * kIndexCount, 0) {}

  void add(unsigned prev, unsigned index) {
    ++single_[index];
    if (prev == kNone) return;
    uint32_t& c = pair_[prev * kIndexCount + index];
    if (c++ == 0) touched_.push_back(prev * kIndexCount + index);
  }

  static constexpr unsigned kNone = ~0u;

  // Candidates of the next generation; clears the counts.
  std::vector<Candidate> take_candidates(std::span<const Symbol> table) {
    auto symbol_of = [&](size_t index) {
      return index < 256 ? table[index] : Symbol{index - 256, 1};
    };
    std::vector<Candidate> out;
    for (size_t i = 0; i < kIndexCount; ++i) {
      if (single_[i] == 0) continue;
      const Symbol s = symbol_of(i);
      out.push_back({s.bytes, s.length, uint64_t{single_[i]} * s.length});
      single_[i] = 0;
    }
    for (uint32_t at : touched_) {
      const Symbol a = symbol_of(at / kIndexCount);
      const Symbol b = symbol_of(at % kIndexCount);
      const unsigned len = a.length + b.length;
      if (len <= kMaxSymbolLength) {
        const uint64_t bytes = a.bytes | (b.bytes << (8 * a.length));
        out.push_back({bytes, static_cast<uint8_t>(len), uint64_t{pair_[at]} * len});
      }
      pair_[at] = 0;
    }
    touched_.clear();
    return out;
  }

 private:
  std::vector<uint32_t> single_;
  std::vector<uint32_t> pair_;
  std::vector<uint32_t> touched_;
};

void count(std::span<const std::string_view> sample, const Matcher& m, Counters& counters) {
  for (std::string_view row : sample) {
    unsigned prev = Counters::kNone;
    scan(m, row.substr(0, kMaxTrainBytesPerRow),
         [&](uint8_t code, bool escaped, uint8_t literal, unsigned) {
           const unsigned index = escaped ? 256u + literal : code;
           counters.add(prev, index);
           prev = index;
         });
  }
}

// The next table: candidates merged by symbol, best gain first; a long
// symbol is admitted only when its hash slot is still free, so that the
// compressor's single probe finds it.
std::vector<Symbol> pick(std::vector<Candidate> cands) {
  std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    return a.length != b.length ? a.length < b.length : a.bytes < b.bytes;
  });
  std::vector<Candidate> merged;
  for (const Candidate& c : cands) {
    if (!merged.empty() && merged.back().length == c.length && merged.back().bytes == c.bytes) {
      merged.back().gain += c.gain;
    } else {
      merged.push_back(c);
    }
  }
  std::sort(merged.begin(), merged.end(), [](const Candidate& a, const Candidate& b) {
    if (a.gain != b.gain) return a.gain > b.gain;
    if (a.length != b.length) return a.length > b.length;
    return a.bytes < b.bytes;
  });
  std::vector<bool> slot_taken(Matcher::kHashSize, false);
  std::vector<Symbol> table;
  for (const Candidate& c : merged) {
    if (table.size() == kMaxSymbols) break;
    if (c.length >= 3) {
      const size_t slot = Matcher::hash3(c.bytes);
      if (slot_taken[slot]) continue;
      slot_taken[slot] = true;
    }
    table.push_back({c.bytes, c.length});
  }
  return table;
}

// Code order as stored: longer symbols first by non-decreasing length, then
// the one-byte symbols.
void to_stored_order(std::vector<Symbol>& table) {
  std::sort(table.begin(), table.end(), [](const Symbol& a, const Symbol& b) {
    const unsigned ka = a.length == 1 ? 9 : a.length;
    const unsigned kb = b.length == 1 ? 9 : b.length;
    return ka != kb ? ka < kb : a.bytes < b.bytes;
  });
}

}  // namespace

SymbolTable SymbolTable::train(std::span<const std::string_view> sample) {
  std::vector<Symbol> table;
  Counters counters;
  for (int gen = 0; gen < kGenerations; ++gen) {
    const auto matcher = std::make_unique<Matcher>(table);  // ~180 KB: not on a pool thread's stack
    count(sample, *matcher, counters);
    table = pick(counters.take_candidates(table));
  }
  to_stored_order(table);
  return SymbolTable(std::move(table));
}

}  // namespace zeth::fsst
