// Width-specialised unpacking of bit streams (see bit_stream.h for the
// layout), for the decoders' hot loops.
//
// A group of 64 fields of width W is exactly 8 * W bytes, so every group
// starts on a byte boundary and, with W a compile-time constant, each field's
// byte offset and shift are constants too: one unaligned 64-bit load, a shift
// and a mask per field (plus one byte for W > 56, whose fields can straddle
// nine bytes). unpack_fields() picks the kernel for a width from a table and
// hands each group of raw fields to a sink, which turns them into values.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "zeth/bit_io/bit_stream.h"

namespace zeth::bit_io {

inline constexpr size_t kGroupFields = 64;

namespace detail {

template <unsigned W, size_t I>
inline uint64_t extract(const uint8_t* group) {
  constexpr size_t bit = I * W;
  constexpr unsigned shift = bit & 7;
  const uint8_t* p = group + (bit >> 3);
  uint64_t word;
  std::memcpy(&word, p, 8);
  uint64_t v = word >> shift;
  if constexpr (shift + W > 64) v |= static_cast<uint64_t>(p[8]) << (64 - shift);
  return v & field_mask(W);
}

// Reads 64 fields from `group`; may read up to 8 bytes past the group's
// 8 * W bytes.
template <unsigned W>
inline void unpack_group(const uint8_t* group, uint64_t* out) {
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((out[I] = extract<W, I>(group)), ...);
  }(std::make_index_sequence<kGroupFields>{});
}

// Bytes a group may read past its own end.
inline constexpr size_t kOverread = 8;

// `count` fields of width W from a stream of `len` bytes holding at least that
// many. Whole groups with room behind them are read in place; the rest are
// copied into a zero-padded buffer first, so nothing is read past the stream.
template <unsigned W, class Sink>
bool unpack_run(const uint8_t* stream, size_t len, size_t count, Sink& sink) {
  constexpr size_t group_bytes = 8 * W;
  uint64_t fields[kGroupFields];
  size_t done = 0;
  size_t at = 0;
  while (count - done >= kGroupFields && len - at >= group_bytes + kOverread) {
    unpack_group<W>(stream + at, fields);
    if (!sink(fields, kGroupFields)) return false;
    at += group_bytes;
    done += kGroupFields;
  }
  while (done < count) {
    uint8_t padded[group_bytes + kOverread] = {};
    std::memcpy(padded, stream + at, std::min(group_bytes, len - at));
    unpack_group<W>(padded, fields);
    const size_t n = std::min(kGroupFields, count - done);
    if (!sink(fields, n)) return false;
    at += std::min(group_bytes, len - at);
    done += n;
  }
  return true;
}

template <class Sink>
using RunFn = bool (*)(const uint8_t*, size_t, size_t, Sink&);

template <class Sink, size_t... I>
constexpr std::array<RunFn<Sink>, sizeof...(I)> run_table(std::index_sequence<I...>) {
  return {&unpack_run<static_cast<unsigned>(I + 1), Sink>...};
}

}  // namespace detail

// Unpacks `count` fields of `width` bits from `stream` and passes them to
// `sink(uint64_t* fields, size_t n)` in groups of up to 64, in stream order
// (the sink may overwrite the fields); a sink returns false to stop early. Returns false when the sink
// stopped. Requires width 1 to 64 (checked by every caller against the
// block's byte) and stream.size() >= stream_bytes(count, width).
template <class Sink>
bool unpack_fields(Bytes stream, unsigned width, size_t count, Sink& sink) {
  static constexpr auto table = detail::run_table<Sink>(std::make_index_sequence<64>{});
  return table[width - 1](stream.data(), stream.size(), count, sink);
}

// Where a sink turns a group of fields into values before appending them to
// its output: in place over the fields for 64-bit words, else in `wide`.
template <class Word>
Word* group_values(uint64_t* fields, Word* wide) {
  if constexpr (std::is_same_v<Word, uint64_t>) {
    return fields;
  } else {
    return wide;
  }
}

}  // namespace zeth::bit_io
