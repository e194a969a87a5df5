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
  for (size_t b = 0; b < 256; ++b) {
    d.symbols_[256 + b] = b;
    d.lengths_[256 + b] = 1;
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

// Where the bytes of v are at least those of t (unsigned).
inline __m128i at_least(__m128i v, __m128i t) { return _mm_cmpeq_epi8(_mm_max_epu8(v, t), v); }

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
  // The thresholds broadcast once, outside the loop: the call to
  // size_serially inside it would otherwise have them reloaded every round.
  __m128i steps[7];
  for (unsigned k = 0; k < 7; ++k) steps[k] = _mm_set1_epi8(static_cast<char>(steps_[k]));
  const __m128i count = _mm_set1_epi8(static_cast<char>(count_));
  __m128i sums = _mm_setzero_si128();
  __m128i bad = _mm_setzero_si128();
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i esc = _mm_cmpeq_epi8(v, ff);
    const auto e = static_cast<unsigned>(_mm_movemask_epi8(esc));
    if ((e & ((e << 1) | (literal ? 1u : 0u))) != 0) {
      literal = size_serially(in + i, 16, literal, total, unnamed);
      i += 16;
      continue;
    }
    const __m128i lit = _mm_or_si128(_mm_slli_si128(esc, 1), literal ? _mm_cvtsi32_si128(0xFF) : _mm_setzero_si128());
    // 2 + steps reached (each compare gives -1 where reached).
    __m128i len = two;
    for (unsigned k = 0; k < 6; ++k) len = _mm_sub_epi8(len, at_least(v, steps[k]));
    const __m128i single = at_least(v, steps[6]);
    len = _mm_or_si128(_mm_andnot_si128(single, len), _mm_and_si128(single, one));
    len = _mm_or_si128(_mm_andnot_si128(esc, len), _mm_and_si128(esc, one));
    len = _mm_andnot_si128(lit, len);
    // A code at or past the symbol count that is neither an escape nor a literal.
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(esc, lit), at_least(v, count)));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(len, _mm_setzero_si128()));
    literal = (e & 0x8000) != 0;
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

namespace {

// Codes of one run decoded by decode_run: its positions fit a small buffer
// that stays in the first-level cache.
constexpr size_t kRunCodes = 8192;

struct Tables {
  const uint64_t* sym;    // by entry: a code, or 256 + the literal byte of an escape
  const uint8_t* len;     // the same entries' lengths (0 for the escape itself)
  uint8_t count;          // codes below this name a symbol
};

inline void set_bit(uint8_t* bits, size_t k) { bits[k >> 3] = static_cast<uint8_t>(bits[k >> 3] | (1u << (k & 7))); }

// One code byte by the plain reading: `literal` says whether it is the
// literal of the escape before it. Returns whether the next byte is one.
template <bool kPositions>
inline bool decode_one(Tables t, uint8_t c, bool literal, size_t k, uint8_t* out, uint64_t& at, uint32_t* pos,
                       uint8_t* lits, bool& bad) {
  const unsigned entry = c | (literal ? 256u : 0u);
  if constexpr (kPositions) {
    pos[k] = static_cast<uint32_t>(at);
    if (literal) set_bit(lits, k);
  }
  bad |= !literal && c != kEscapeCode && c >= t.count;
  store_u64(out + at, t.sym[entry]);
  at += t.len[entry];
  return entry == kEscapeCode;
}

#if defined(__SSE2__)
// The eight-byte table entries of four codes whose entry numbers are the
// 16-bit fields of `w`, stored one after the other.
template <bool kPositions>
inline void decode_four(const uint64_t* sym, const uint8_t* len, uint64_t w, uint8_t* out, uint64_t& at,
                        uint32_t* pos) {
  // Every load before the first store: a store through `out` may alias the
  // tables as far as the compiler knows.
  const auto e0 = static_cast<uint16_t>(w), e1 = static_cast<uint16_t>(w >> 16);
  const auto e2 = static_cast<uint16_t>(w >> 32), e3 = static_cast<uint16_t>(w >> 48);
  const uint64_t s0 = sym[e0], s1 = sym[e1], s2 = sym[e2], s3 = sym[e3];
  const uint64_t a1 = at + len[e0];
  const uint64_t a2 = a1 + len[e1];
  const uint64_t a3 = a2 + len[e2];
  const uint64_t a4 = a3 + len[e3];
  if constexpr (kPositions) {
    pos[0] = static_cast<uint32_t>(at);
    pos[1] = static_cast<uint32_t>(a1);
    pos[2] = static_cast<uint32_t>(a2);
    pos[3] = static_cast<uint32_t>(a3);
  }
  store_u64(out + at, s0);
  store_u64(out + a1, s1);
  store_u64(out + a2, s2);
  store_u64(out + a3, s3);
  at = a4;
}
#endif

// Decodes the n codes at `in` as one run of whole 8-byte stores to `out`,
// which has room for 8 bytes per code, and returns the bytes of output.
// With positions it records in pos[k] where the output of code k starts
// (pos[n] the end, when it fits 32 bits) and sets bit k of `lits` when code
// byte k is the literal of an escape; bit n when the run ends inside an
// escape. `lits` has room for n + 1 bits. `bad` is set when a code names no
// symbol (its output is then meaningless).
//
// Escapes take no branch: sixteen code bytes at a time, the escapes are
// found by one compare, the byte after each is marked as a literal, and each
// byte is looked up as entry (byte | literal << 8) of tables that map a
// literal to itself. Only a literal 0xFF (which the compare takes for an
// escape) sends its sixteen bytes through the plain reading.
template <bool kPositions>
uint64_t decode_run(const Tables& tables, const uint8_t* in, size_t n, uint8_t* out, uint32_t* pos, uint8_t* lits,
                    bool& bad) {
  // A copy, not the caller's struct: stores through `out` could change it as
  // far as the compiler knows, and its pointers would be reloaded after
  // every store.
  const Tables t = tables;
  const uint64_t* const sym = t.sym;
  const uint8_t* const len = t.len;
  uint64_t at = 0;
  bool literal = false;  // in[k] is the literal of the escape before it
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i ff = _mm_set1_epi8(-1);
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i count = _mm_set1_epi8(static_cast<char>(t.count));
  __m128i unnamed = _mm_setzero_si128();
  for (; n - k >= 16; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i esc = _mm_cmpeq_epi8(v, ff);
    const auto e = static_cast<unsigned>(_mm_movemask_epi8(esc));
    const unsigned marks = ((e << 1) | (literal ? 1u : 0u)) & 0xFFFF;
    if ((e & marks) != 0) [[unlikely]] {
      if constexpr (kPositions) lits[k >> 3] = lits[(k >> 3) + 1] = 0;
      for (size_t j = k; j < k + 16; ++j) literal = decode_one<kPositions>(t, in[j], literal, j, out, at, pos, lits, bad);
      continue;
    }
    const __m128i lit = _mm_or_si128(_mm_slli_si128(esc, 1), literal ? _mm_cvtsi32_si128(0xFF) : _mm_setzero_si128());
    // Codes at or past the symbol count, other than escapes and literals.
    const __m128i past = _mm_cmpeq_epi8(_mm_max_epu8(v, count), v);
    unnamed = _mm_or_si128(unnamed, _mm_andnot_si128(_mm_or_si128(esc, lit), past));
    const __m128i flag = _mm_and_si128(lit, ones);
    const __m128i lo = _mm_unpacklo_epi8(v, flag);
    const __m128i hi = _mm_unpackhi_epi8(v, flag);
    if constexpr (kPositions) {
      lits[k >> 3] = static_cast<uint8_t>(marks);
      lits[(k >> 3) + 1] = static_cast<uint8_t>(marks >> 8);
    }
    uint32_t* p = kPositions ? pos + k : nullptr;
    decode_four<kPositions>(sym, len, static_cast<uint64_t>(_mm_cvtsi128_si64(lo)), out, at, p);
    decode_four<kPositions>(sym, len, static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lo, lo))), out, at,
                            kPositions ? p + 4 : nullptr);
    decode_four<kPositions>(sym, len, static_cast<uint64_t>(_mm_cvtsi128_si64(hi)), out, at,
                            kPositions ? p + 8 : nullptr);
    decode_four<kPositions>(sym, len, static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(hi, hi))), out, at,
                            kPositions ? p + 12 : nullptr);
    literal = (e >> 15) != 0;
  }
  bad |= _mm_movemask_epi8(unnamed) != 0;
#endif
  if constexpr (kPositions) std::memset(lits + (k >> 3), 0, ((n + 1 + 7) >> 3) - (k >> 3));
  for (; k < n; ++k) literal = decode_one<kPositions>(t, in[k], literal, k, out, at, pos, lits, bad);
  if constexpr (kPositions) {
    pos[n] = static_cast<uint32_t>(at);
    if (literal) set_bit(lits, n);
  } else {
    bad |= literal;
  }
  return at;
}

}  // namespace

void Decoder::decode(Bytes codes, std::span<uint8_t> out, size_t slack) const {
  const Tables tables{symbols_.data(), lengths_.data(), static_cast<uint8_t>(count_)};
  const uint8_t* in = codes.data();
  const uint8_t* const in_end = in + codes.size();
  uint8_t* o = out.data();
  uint8_t* const limit = o + out.size() + slack;  // last byte we may touch, plus one
  // Runs whose whole-word stores stay inside the writable range: each code
  // writes at most 8 bytes. A run may not end between an escape and its
  // literal, so each stops short of an escape at its end.
  bool bad = false;
  for (;;) {
    size_t n = std::min(static_cast<size_t>(in_end - in), static_cast<size_t>(limit - o) / 8);
    if (n < 16) break;
    n = std::min(n, kRunCodes);
    size_t run = n;
    if (in + run < in_end) {
      // Back off over a trailing run of 0xFF bytes of odd length from a
      // code boundary: the last one is an escape waiting for its literal.
      size_t ffs = 0;
      while (ffs < run && in[run - 1 - ffs] == kEscapeCode) ++ffs;
      if (ffs % 2 == 1) --run;
      if (run == 0) break;
    }
    o += decode_run<false>(tables, in, run, o, nullptr, nullptr, bad);
    in += run;
  }
  assert(!bad);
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

// The last row end in [r + 1, fit] at or below `limit`, searched outward
// from r (the rows of a run lie just after r; a search over the whole
// range would start with reads far away).
template <class Bound>
size_t run_stop(std::span<const Bound> bounds, size_t r, size_t fit, uint64_t limit) {
  size_t lo = r;  // bounds[lo] <= limit
  size_t step = 64;
  while (fit - lo > step && bounds[lo + step] <= limit) {
    lo += step;
    step *= 2;
  }
  const size_t hi = std::min(fit, lo + step);
  const auto first = bounds.begin() + static_cast<ptrdiff_t>(lo) + 1;
  const auto last = bounds.begin() + static_cast<ptrdiff_t>(hi) + 1;
  return static_cast<size_t>(std::upper_bound(first, last, limit) - bounds.begin()) - 1;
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
  const Tables tables{symbols_.data(), lengths_.data(), static_cast<uint8_t>(count_)};
  const size_t rows = bounds.size() - 1;
  std::vector<uint32_t> pos;
  std::vector<uint8_t> lits;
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
      const size_t next = std::max(r + 1, run_stop(bounds, r, fit, uint64_t{bounds[r]} + kRunCodes));
      const uint64_t first_code = bounds[r];
      const size_t n = static_cast<size_t>(bounds[next] - first_code);
      if (pos.size() < n + 1) {
        pos.resize(std::max<size_t>(n + 1, kRunCodes + 1));
        lits.resize(pos.size() / 8 + 2);
      }
      bool bad = false;
      const uint64_t run_bytes = decode_run<true>(tables, c0 + first_code, n, o, pos.data(), lits.data(), bad);
      const uint64_t at = base + static_cast<uint64_t>(o - o0);
      // A row may not end between an escape and its literal. A run of more
      // than kRunCodes codes is one row: its end is run_bytes, which need
      // not fit the 32-bit positions.
      unsigned split = 0;
      for (size_t k = r; k + 1 < next; ++k) {
        const size_t q = static_cast<size_t>(bounds[k + 1] - first_code);
        split |= (lits[q >> 3] >> (q & 7)) & 1u;
        ends[k] = static_cast<End>(at + pos[q]);
      }
      split |= (lits[n >> 3] >> (n & 7)) & 1u;
      ends[next - 1] = static_cast<End>(at + run_bytes);
      if (bad || split != 0) [[unlikely]] {
        // Find the first bad row and its error, row by row.
        for (; r < next; ++r) {
          if (!exact_row(r)) return fail(std::move(*error));
        }
        return fail(CoreError::internal("fsst: a run failed that decodes row by row"));
      }
      o += run_bytes;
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
