// FSST compression with a SymbolTable: the lookup tables of fsst_internal.h
// and the greedy scan that turns a string into code bytes. Decoder
// (fsst_decoder.cc) reads what compress_into writes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zeth/strings/fsst/fsst.h"
#include "zeth/strings/fsst/fsst_internal.h"

namespace zeth::fsst {

Symbol make_symbol(std::string_view s) {
  Symbol sym;
  sym.length = static_cast<uint8_t>(std::min(s.size(), kMaxSymbolLength));
  std::memcpy(&sym.bytes, s.data(), sym.length);
  return sym;
}

Matcher::Matcher(std::span<const Symbol> symbols) {
  hash.fill(HashSlot{});
  singles.fill(kShortEscape);
  std::vector<bool> has_pair(65536, false);
  // Walk in reverse so that the first of equal short symbols is written last.
  for (size_t i = symbols.size(); i-- > 0;) {
    const Symbol& s = symbols[i];
    const auto code = static_cast<uint8_t>(i);
    if (s.length == 1) singles[s.bytes & 0xFF] = short_symbol(code, 1);
  }
  for (size_t i = symbols.size(); i-- > 0;) {
    const Symbol& s = symbols[i];
    if (s.length == 2) {
      pairs[s.bytes & 0xFFFF] = short_symbol(static_cast<uint8_t>(i), 2);
      has_pair[s.bytes & 0xFFFF] = true;
    }
  }
  for (size_t x = 0; x < 65536; ++x) {
    if (!has_pair[x]) pairs[x] = singles[x & 0xFF];
  }
  for (size_t i = 0; i < symbols.size(); ++i) {
    const Symbol& s = symbols[i];
    if (s.length < 3) continue;
    HashSlot& slot = hash[hash3(s.bytes)];
    if (slot.length != 0) continue;
    const uint64_t mask = length_mask(s.length);
    slot = HashSlot{s.bytes & mask, mask, s.length, static_cast<uint8_t>(i)};
  }
}

SymbolTable::SymbolTable(std::vector<Symbol> symbols)
    : symbols_(std::move(symbols)), matcher_(std::make_unique<Matcher>(symbols_)) {}

SymbolTable::SymbolTable(SymbolTable&&) noexcept = default;
SymbolTable& SymbolTable::operator=(SymbolTable&&) noexcept = default;
SymbolTable::~SymbolTable() = default;

SymbolTable SymbolTable::from_symbols(std::span<const Symbol> symbols) {
  std::vector<Symbol> kept(symbols.begin(), symbols.begin() + std::min(symbols.size(), kMaxSymbols));
  for (Symbol& s : kept) {
    s.length = std::clamp<uint8_t>(s.length, 1, kMaxSymbolLength);
    s.bytes &= length_mask(s.length);
  }
  return SymbolTable(std::move(kept));
}

size_t SymbolTable::compress_into(std::string_view row, uint8_t* out) const {
  return compress_into(row, out, row.data() + row.size());
}

size_t SymbolTable::compress_into(std::string_view row, uint8_t* out, const char* readable_end) const {
  uint8_t* o = out;
  // Two bytes are stored for every step; an escape keeps both (255 and the
  // literal), a code only the first.
  scan(*matcher_, row, readable_end, [&](uint8_t code, bool escaped, uint8_t literal, unsigned) {
    const auto two = static_cast<uint16_t>(code | (literal << 8));
    std::memcpy(o, &two, 2);
    o += 1 + static_cast<size_t>(escaped);
  });
  return static_cast<size_t>(o - out);
}

void SymbolTable::compress(std::string_view row, std::vector<uint8_t>& out) const {
  const size_t at = out.size();
  out.resize(at + max_compressed_size(row.size()));
  out.resize(at + compress_into(row, out.data() + at));
}

}  // namespace zeth::fsst
