// FSST decoding: rebuilds a table from stored symbols and expands code
// bytes. Decodes what SymbolTable::compress_into (fsst_encoder.cc) writes,
// and any other code run over a table in the stored order.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zeth/strings/fsst/fsst.h"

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
  for (size_t c = 0; c < 256; ++c) {
    d.meta_[c] = static_cast<uint16_t>(d.lengths_[c] | (d.special_[c] ? kSpecialBit : 0));
  }
  // The stored order makes a code's length a step function of the code:
  // 2 plus the number of thresholds 3..8 it reaches among the multi-byte
  // symbols, 1 from the first one-byte symbol on.
  size_t multi = 0;
  while (multi < symbols.size() && d.lengths_[multi] > 1) ++multi;
  for (unsigned k = 3; k <= kMaxSymbolLength; ++k) {
    size_t t = 0;
    while (t < multi && d.lengths_[t] < k) ++t;
    d.steps_[k - 3] = static_cast<uint8_t>(t);
  }
  d.steps_[6] = static_cast<uint8_t>(multi);
  return d;
}

namespace {

CoreError unnamed_code(uint8_t code, size_t count) {
  return CoreError::invalid_file(fmt::format("fsst: code {} names no symbol (the table has {})", code, count));
}
CoreError trailing_escape() { return CoreError::invalid_file("fsst: escape without a literal at the end of a row"); }

}  // namespace

// Codes one at a time. An escape counts one byte and its literal none;
// `literal` says whether in[0] is the literal of an escape already counted.
// Adds the decoded bytes to `total`; returns whether the last code is an
// escape whose literal lies past the n bytes. Codes that name no symbol set
// `unnamed`.
bool Decoder::size_serially(const uint8_t* in, size_t n, bool literal, uint64_t& total, bool& unnamed) const {
  if (literal && n == 0) return true;
  size_t i = literal ? 1 : 0;
  while (i < n) {
    const uint8_t c = in[i];
    if (c == kEscapeCode) {
      total += 1;
      if (i + 1 == n) return true;
      i += 2;
      continue;
    }
    unnamed |= lengths_[c] == 0;
    total += lengths_[c];
    ++i;
  }
  return false;
}

#if defined(__SSE2__)
namespace {

inline __m128i at_least(__m128i v, uint8_t t) {
  const __m128i tv = _mm_set1_epi8(static_cast<char>(t));
  return _mm_cmpeq_epi8(_mm_max_epu8(v, tv), v);
}

}  // namespace
#endif

Result<uint64_t> Decoder::decoded_size(Bytes codes) const {
  const uint8_t* in = codes.data();
  const size_t n = codes.size();
  uint64_t total = 0;
  bool unnamed = false;
  bool literal = false;  // in[i] is the literal of an escape before it
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen codes at a time, each code's length from the step thresholds.
  // An escape counts one byte for itself and none for its literal; a block
  // where an escape's literal is itself 0xFF goes one code at a time.
  const __m128i ff = _mm_set1_epi8(-1);
  const __m128i one = _mm_set1_epi8(1);
  const __m128i two = _mm_set1_epi8(2);
  __m128i sums = _mm_setzero_si128();
  __m128i bad = _mm_setzero_si128();
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i esc = _mm_cmpeq_epi8(v, ff);
    const __m128i lit = _mm_or_si128(_mm_slli_si128(esc, 1), literal ? _mm_cvtsi32_si128(0xFF) : _mm_setzero_si128());
    if (_mm_movemask_epi8(_mm_and_si128(esc, lit)) != 0) {
      literal = size_serially(in + i, 16, literal, total, unnamed);
      i += 16;
      continue;
    }
    // 2 + steps reached (each compare gives -1 where reached).
    __m128i len = two;
    for (unsigned k = 0; k < 6; ++k) len = _mm_sub_epi8(len, at_least(v, steps_[k]));
    const __m128i single = at_least(v, steps_[6]);
    len = _mm_or_si128(_mm_andnot_si128(single, len), _mm_and_si128(single, one));
    len = _mm_or_si128(_mm_andnot_si128(esc, len), _mm_and_si128(esc, one));
    len = _mm_andnot_si128(lit, len);
    // A code at or past the symbol count that is neither an escape nor a literal.
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(esc, lit), at_least(v, static_cast<uint8_t>(count_))));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(len, _mm_setzero_si128()));
    literal = (_mm_movemask_epi8(esc) & 0x8000) != 0;
    i += 16;
  }
  total += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  unnamed |= _mm_movemask_epi8(bad) != 0;
#endif
  const bool trailing = size_serially(in + i, n - i, literal, total, unnamed);
  if (trailing) [[unlikely]] return fail(trailing_escape());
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

namespace {

// Codes of one run decoded by decode_run: its positions fit a small buffer
// that stays in the first-level cache.
constexpr size_t kRunCodes = 8192;
// The position decode_run records for the literal byte of an escape: no row
// may start there.
constexpr uint32_t kLiteral = ~uint32_t{0};

struct Tables {
  const uint64_t* sym;
  const uint16_t* meta;
};

constexpr uint16_t kSpecialBit = Decoder::kSpecialBit;

// Decodes the codes [in, end) as one run to `o`, which has room for 8 bytes
// per code, and records in pos[k] where the output of code k starts (pos[n]
// where the run's output ends, kLiteral for an escape's literal byte).
// Returns false when a code names no symbol or the run ends inside an
// escape; the caller then finds the error row by row.
bool decode_run(const Tables& tables, const uint8_t* in, const uint8_t* end, uint8_t*& out, uint32_t* pos) {
  // Locals, not the struct's fields: stores through the byte pointer `o`
  // could otherwise change them, and each would be reloaded after each store.
  const uint64_t* const sym = tables.sym;
  const uint16_t* const meta = tables.meta;
  const uint8_t* const first = in;
  uint8_t* o = out;
  uint8_t* const o_start = o;
  while (end - in >= 4) {
    const uint8_t a = in[0], b = in[1], c = in[2], d = in[3];
    // Every load before the first store: a store through `o` may alias the
    // tables as far as the compiler knows, and the next position should
    // wait on nothing but an addition.
    const unsigned ma = meta[a], mb = meta[b], mc = meta[c], md = meta[d];
    uint32_t* p = pos + (in - first);
    const auto at = static_cast<uint32_t>(o - o_start);
    if (((ma | mb | mc | md) & kSpecialBit) == 0) [[likely]] {
      const uint64_t sa = sym[a], sb = sym[b], sc = sym[c], sd = sym[d];
      const size_t la = ma, lb = mb, lc = mc, ld = md;
      p[0] = at;
      p[1] = at + static_cast<uint32_t>(la);
      p[2] = at + static_cast<uint32_t>(la + lb);
      p[3] = at + static_cast<uint32_t>(la + lb + lc);
      store_u64(o, sa);
      store_u64(o + la, sb);
      store_u64(o + la + lb, sc);
      store_u64(o + la + lb + lc, sd);
      o += la + lb + lc + ld;
      in += 4;
      continue;
    }
    // The plain codes before the first special one, then that one, which
    // must be an escape with its literal inside the run.
    const unsigned specials = ((ma >> 8) & 1) | ((mb >> 7) & 2) | ((mc >> 6) & 4) | ((md >> 5) & 8);
    const unsigned k = static_cast<unsigned>(std::countr_zero(specials));
    for (unsigned j = 0; j < k; ++j) {
      p[j] = static_cast<uint32_t>(o - o_start);
      store_u64(o, sym[in[j]]);
      o += meta[in[j]] & 0xFF;
    }
    if (in[k] != kEscapeCode || end - in < k + 2) return false;
    p[k] = static_cast<uint32_t>(o - o_start);
    p[k + 1] = kLiteral;
    *o++ = in[k + 1];
    in += k + 2;
  }
  while (in < end) {
    const uint8_t a = *in;
    pos[in - first] = static_cast<uint32_t>(o - o_start);
    if (meta[a] & kSpecialBit) {
      if (a != kEscapeCode || end - in < 2) return false;
      pos[in - first + 1] = kLiteral;
      *o++ = in[1];
      in += 2;
      continue;
    }
    store_u64(o, sym[a]);
    o += meta[a] & 0xFF;
    ++in;
  }
  pos[end - first] = static_cast<uint32_t>(o - o_start);
  out = o;
  return true;
}

}  // namespace

template <class End, class Bound>
Result<size_t> Decoder::decode_rows_impl(Bytes codes, std::span<const Bound> bounds, std::span<uint8_t> out,
                                         End* ends, uint64_t base) const {
  if (bounds.size() < 2) return size_t{0};
  const uint8_t* const c0 = codes.data();
  uint8_t* const o0 = out.data();
  uint8_t* const cap = o0 + out.size();
  uint8_t* o = o0;
  const Tables tables{symbols_.data(), meta_.data()};
  const size_t rows = bounds.size() - 1;
  std::vector<uint32_t> pos;
  size_t r = 0;
  // Exact copies of rows [r, rows) or until one fits the fast path again:
  // every code checked in row order, so the first bad row is the one
  // reported. Returns false at the first failure, with `error` set.
  std::optional<CoreError> error;
  auto exact_row = [&](size_t row) {
    const uint8_t* in = c0 + bounds[row];
    const uint8_t* const end = c0 + bounds[row + 1];
    while (in < end) {
      const uint8_t c = *in;
      if (special_[c] && c != kEscapeCode) {
        error = unnamed_code(c, count_);
        return false;
      }
      if (c == kEscapeCode && end - in < 2) {
        error = trailing_escape();
        return false;
      }
      const size_t n = c == kEscapeCode ? 1 : lengths_[c];
      if (static_cast<size_t>(cap - o) < n) {
        error = CoreError::invalid_file(fmt::format("fsst: rows decode to more than {} bytes", out.size()));
        return false;
      }
      if (c == kEscapeCode) {
        *o = in[1];
        in += 2;
      } else {
        std::memcpy(o, &symbols_[c], n);
        ++in;
      }
      o += n;
    }
    ends[row] = static_cast<End>(base + static_cast<uint64_t>(o - o0));
    return true;
  };
  while (r < rows) {
    // A code writes at most 8 bytes. The rows whose codes fit in what is
    // left at 8 bytes each decode as one run of whole-word stores with no
    // bound check; with an output sized exactly, that is all but a few rows
    // at the end, which are copied exactly.
    const uint64_t room = static_cast<uint64_t>(cap - o) / 8;
    const auto fit_end = std::upper_bound(bounds.begin() + static_cast<ptrdiff_t>(r) + 1,
                                          bounds.begin() + static_cast<ptrdiff_t>(rows) + 1, uint64_t{bounds[r]} + room);
    const size_t fit = static_cast<size_t>(fit_end - bounds.begin()) - 1;  // rows [r, fit) fit
    if (fit == r) {
      if (!exact_row(r)) return fail(std::move(*error));
      ++r;
      continue;
    }
    while (r < fit) {
      // Rows [r, next) as one run of at most kRunCodes codes (or one row).
      const auto run_end = std::upper_bound(bounds.begin() + static_cast<ptrdiff_t>(r) + 1,
                                            bounds.begin() + static_cast<ptrdiff_t>(fit) + 1, uint64_t{bounds[r]} + kRunCodes);
      const size_t next = std::max(r + 1, static_cast<size_t>(run_end - bounds.begin()) - 1);
      const uint64_t first_code = bounds[r];
      const size_t n = static_cast<size_t>(bounds[next] - first_code);
      if (pos.size() < n + 1) pos.resize(std::max<size_t>(n + 1, kRunCodes + 1));
      uint8_t* const run_out = o;
      bool ok = decode_run(tables, c0 + first_code, c0 + bounds[next], o, pos.data());
      const uint64_t at = base + static_cast<uint64_t>(run_out - o0);
      for (size_t k = r; ok && k < next; ++k) {
        const uint32_t p = pos[bounds[k + 1] - first_code];
        ok = p != kLiteral;  // a row may not end between an escape and its literal
        ends[k] = static_cast<End>(at + p);
      }
      if (!ok) {
        // Find the first bad row and its error, row by row.
        o = run_out;
        for (; r < next; ++r) {
          if (!exact_row(r)) return fail(std::move(*error));
        }
        return fail(CoreError::internal("fsst: a run failed that decodes row by row"));
      }
      r = next;
    }
  }
  return static_cast<size_t>(o - o0);
}

template Result<size_t> Decoder::decode_rows_impl(Bytes, std::span<const uint64_t>, std::span<uint8_t>, int32_t*,
                                             uint64_t) const;
template Result<size_t> Decoder::decode_rows_impl(Bytes, std::span<const uint64_t>, std::span<uint8_t>, int64_t*,
                                             uint64_t) const;
template Result<size_t> Decoder::decode_rows_impl(Bytes, std::span<const uint32_t>, std::span<uint8_t>, int32_t*,
                                             uint64_t) const;
template Result<size_t> Decoder::decode_rows_impl(Bytes, std::span<const uint32_t>, std::span<uint8_t>, int64_t*,
                                             uint64_t) const;

}  // namespace zeth::fsst
