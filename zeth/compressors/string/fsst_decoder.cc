// FSST decoding: rebuilds a table from stored symbols and expands code
// bytes. Decodes what SymbolTable::compress_into (fsst_encoder.cc) writes,
// and any other code run over a table in the stored order.
#include <cassert>
#include <cstring>

#include <fmt/format.h>

#include "zeth/compressors/string/fsst.h"

namespace zeth::fsst {

namespace {

constexpr uint64_t mask_of(unsigned length) {
  return length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1;
}

// Whether any of the four bytes of `w` is 0xFF (the escape code).
constexpr bool has_escape(uint32_t w) {
  const uint32_t x = ~w;  // escape bytes become zero bytes
  return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

inline void store_u64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

Result<Decoder> Decoder::make(std::span<const Symbol> symbols) {
  if (symbols.size() > kMaxSymbols) {
    return fail(CoreError::invalid_file(
        fmt::format("fsst table: {} symbols, at most {}", symbols.size(), kMaxSymbols)));
  }
  Decoder d;
  d.count_ = symbols.size();
  unsigned previous = 2;
  bool singles = false;
  for (size_t i = 0; i < symbols.size(); ++i) {
    const unsigned len = symbols[i].length;
    if (len < 1 || len > kMaxSymbolLength) {
      return fail(CoreError::invalid_file(fmt::format("fsst table: symbol {} has length {}", i, len)));
    }
    if (len == 1) {
      singles = true;
    } else if (singles) {
      return fail(CoreError::invalid_file(
          fmt::format("fsst table: symbol {} of {} bytes follows the one-byte symbols", i, len)));
    } else if (len < previous) {
      return fail(CoreError::invalid_file(fmt::format(
          "fsst table: symbol {} of {} bytes follows a longer one of {} bytes", i, len, previous)));
    } else {
      previous = len;
    }
    d.symbols_[i] = symbols[i].bytes & mask_of(len);
    d.lengths_[i] = static_cast<uint8_t>(len);
  }
  for (size_t c = symbols.size(); c < 256; ++c) d.special_[c] = 1;
  return d;
}

namespace {

CoreError unnamed_code(uint8_t code, size_t count) {
  return CoreError::invalid_file(fmt::format("fsst: code {} names no symbol (the table has {})", code, count));
}
CoreError trailing_escape() { return CoreError::invalid_file("fsst: escape without a literal at the end of a row"); }

}  // namespace

Result<uint64_t> Decoder::decoded_size(Bytes codes) const {
  const uint8_t* in = codes.data();
  const size_t n = codes.size();
  uint64_t total = 0;
  bool unnamed = false;  // a code at or above the symbol count
  size_t i = 0;
  while (i < n) {
    const uint8_t c = in[i];
    if (c == kEscapeCode) [[unlikely]] {
      if (i + 1 == n) return fail(trailing_escape());
      total += 1;
      i += 2;
      continue;
    }
    const uint8_t len = lengths_[c];
    unnamed |= len == 0;
    total += len;
    ++i;
  }
  if (unnamed) [[unlikely]] {
    for (i = 0; i < n; i += in[i] == kEscapeCode ? 2 : 1) {
      if (in[i] != kEscapeCode && lengths_[in[i]] == 0) return fail(unnamed_code(in[i], count_));
    }
  }
  return total;
}

void Decoder::decode(Bytes codes, std::span<uint8_t> out, size_t slack) const {
  const uint8_t* in = codes.data();
  const uint8_t* const in_end = in + codes.size();
  uint8_t* o = out.data();
  uint8_t* const limit = o + out.size() + slack;  // last byte we may touch, plus one

  // Four codes per round while none is an escape and four whole 8-byte
  // stores stay inside the writable range.
  while (in_end - in >= 4 && limit - o >= 32) {
    uint32_t w;
    std::memcpy(&w, in, 4);
    if (!has_escape(w)) [[likely]] {
      const uint8_t c0 = in[0], c1 = in[1], c2 = in[2], c3 = in[3];
      store_u64(o, symbols_[c0]);
      o += lengths_[c0];
      store_u64(o, symbols_[c1]);
      o += lengths_[c1];
      store_u64(o, symbols_[c2]);
      o += lengths_[c2];
      store_u64(o, symbols_[c3]);
      o += lengths_[c3];
      in += 4;
    } else if (in[0] == kEscapeCode) {
      *o++ = in[1];
      in += 2;
    } else {
      store_u64(o, symbols_[in[0]]);
      o += lengths_[in[0]];
      in += 1;
    }
  }
  // The rest one code at a time, storing whole words only while they fit.
  while (in < in_end) {
    const uint8_t c = *in;
    if (c == kEscapeCode) {
      if (in_end - in < 2 || o == limit) break;  // decoded_size refuses these runs
      *o++ = in[1];
      in += 2;
      continue;
    }
    const size_t len = lengths_[c];
    if (static_cast<size_t>(limit - o) >= 8) {
      store_u64(o, symbols_[c]);
    } else {
      if (static_cast<size_t>(limit - o) < len) break;
      std::memcpy(o, &symbols_[c], len);
    }
    o += len;
    ++in;
  }
  assert(o == out.data() + out.size());
}

Result<size_t> Decoder::decode_rows(Bytes codes, std::span<const uint64_t> bounds, std::span<uint8_t> out,
                                    int32_t* ends, uint64_t base) const {
  if (bounds.size() < 2) return size_t{0};
  const uint8_t* const c0 = codes.data();
  uint8_t* const o0 = out.data();
  uint8_t* const cap = o0 + out.size();
  uint8_t* o = o0;
  const uint64_t* const sym = symbols_.data();
  const uint8_t* const len = lengths_.data();
  const uint8_t* const special = special_.data();
  const size_t rows = bounds.size() - 1;
  size_t r = 0;
  // A code writes at most 8 bytes. While the rest of the rows' codes fit in
  // what is left at 8 bytes each, every code may store a whole word (the
  // slack takes the excess) and no row needs a bound check.
  if (static_cast<uint64_t>(cap - o) >= 8 * (bounds[rows] - bounds[0])) {
    const uint8_t* in = c0 + bounds[0];  // rows are contiguous runs
    for (; r < rows; ++r) {
      const uint8_t* const end = c0 + bounds[r + 1];
      while (in < end) {
        // Four plain codes at a time, then one code of any kind.
        while (end - in >= 4) {
          const uint8_t a = in[0], b = in[1], c = in[2], d = in[3];
          if ((special[a] | special[b] | special[c] | special[d]) != 0) break;
          store_u64(o, sym[a]);
          o += len[a];
          store_u64(o, sym[b]);
          o += len[b];
          store_u64(o, sym[c]);
          o += len[c];
          store_u64(o, sym[d]);
          o += len[d];
          in += 4;
        }
        if (in == end) break;
        const uint8_t c = *in;
        if (special[c]) [[unlikely]] {
          if (c != kEscapeCode) return fail(unnamed_code(c, count_));
          if (end - in < 2) return fail(trailing_escape());
          *o++ = in[1];
          in += 2;
          continue;
        }
        store_u64(o, sym[c]);
        o += len[c];
        ++in;
      }
      ends[r] = static_cast<int32_t>(base + static_cast<uint64_t>(o - o0));
    }
    return static_cast<size_t>(o - o0);
  }
  // Output near its capacity: exact copies, each checked.
  for (; r < rows; ++r) {
    const uint8_t* in = c0 + bounds[r];
    const uint8_t* const end = c0 + bounds[r + 1];
    while (in < end) {
      const uint8_t c = *in;
      if (special[c] && c != kEscapeCode) return fail(unnamed_code(c, count_));
      if (c == kEscapeCode && end - in < 2) return fail(trailing_escape());
      const size_t n = c == kEscapeCode ? 1 : len[c];
      if (static_cast<size_t>(cap - o) < n) {
        return fail(CoreError::invalid_file(fmt::format("fsst: rows decode to more than {} bytes", out.size())));
      }
      if (c == kEscapeCode) {
        *o = in[1];
        in += 2;
      } else {
        std::memcpy(o, &sym[c], n);
        ++in;
      }
      o += n;
    }
    ends[r] = static_cast<int32_t>(base + static_cast<uint64_t>(o - o0));
  }
  return static_cast<size_t>(o - o0);
}

}  // namespace zeth::fsst
