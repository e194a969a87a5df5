// FSST: fast random-access string compression with a static symbol table
// (Boncz, Neumann, Leis, "FSST: Fast Random Access String Compression",
// VLDB 2020).
//
// A table maps codes 0..k-1 (k <= 255) to symbols of 1 to 8 bytes. A
// compressed string is a run of code bytes: a code below 255 stands for its
// symbol, 255 escapes the one literal byte that follows it. Every string is
// compressed on its own, so any row decodes without its neighbours.
//
// Stored tables list their symbols in code order: all symbols of 2 to 8
// bytes first, in non-decreasing length, then the one-byte symbols. A symbol
// is held in a u64 with its first byte in the lowest-order byte.
//
// Decoder (fsst_decoder.cc) rebuilds a table from stored symbols and
// decodes; SymbolTable (fsst_encoder.cc, fsst_train.cc) trains a table on a
// sample and compresses. The decode path links none of the encoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::fsst {

inline constexpr size_t kMaxSymbols = 255;
inline constexpr size_t kMaxSymbolLength = 8;
inline constexpr uint8_t kEscapeCode = 255;
// Bytes past the end of an output range that Decoder::decode may scribble
// on when allowed to (it stores whole 8-byte words).
inline constexpr size_t kDecodeSlack = 8;

struct Symbol {
  uint64_t bytes = 0;  // first byte lowest; bytes past `length` are zero
  uint8_t length = 0;  // 1 to 8

  bool operator==(const Symbol&) const = default;
  std::string_view view() const {
    return {reinterpret_cast<const char*>(&bytes), length};  // little-endian host
  }
};

// A symbol from up to eight bytes of `s` (its first min(size, 8) bytes).
Symbol make_symbol(std::string_view s);

// Table rebuilt from stored symbols, for decoding.
class Decoder {
 public:
  // Checks every length (1 to 8) and the stored order; InvalidFile otherwise.
  // Bytes of a stored symbol above its length are ignored.
  static Result<Decoder> make(std::span<const Symbol> symbols);

  size_t symbol_count() const { return count_; }

  // Exact length `codes` decodes to. InvalidFile when a code names no symbol
  // or the run ends with an escape that has no literal after it.
  Result<uint64_t> decoded_size(Bytes codes) const;

  // Decodes `codes`, which decoded_size accepted as out.size() bytes, into
  // `out`. Writes inside `out` and at most `slack` bytes after it: pass 0
  // when another writer owns the bytes after `out`, kDecodeSlack when they
  // are spare.
  void decode(Bytes codes, std::span<uint8_t> out, size_t slack) const;

  // Decodes many rows in one pass: row r is the code run between bounds[r]
  // and bounds[r + 1] (offsets into `codes`, non-decreasing, at most
  // codes.size(): the caller checks them). The rows go back to back into
  // `out` and nothing is written past it, so neighbouring ranges of one
  // buffer can be decoded by different threads. Row r's end is stored as
  // ends[r] = base + its end offset in `out` (the caller keeps base +
  // out.size() within End). Returns the bytes written; InvalidFile as
  // decoded_size, and when the rows need more than out.size() bytes.
  // End is int32_t or int64_t.
  template <class End>
  Result<size_t> decode_rows(Bytes codes, std::span<const uint64_t> bounds, std::span<uint8_t> out, End* ends,
                             uint64_t base) const {
    return decode_rows_impl(codes, bounds, out, ends, base);
  }
  template <class End>
  Result<size_t> decode_rows(Bytes codes, std::span<const uint32_t> bounds, std::span<uint8_t> out, End* ends,
                             uint64_t base) const {
    return decode_rows_impl(codes, bounds, out, ends, base);
  }

 private:
  Decoder() = default;

  bool size_serially(const uint8_t* in, size_t n, bool literal, uint64_t& total, bool& unnamed) const;

  template <class End, class Bound>
  Result<size_t> decode_rows_impl(Bytes codes, std::span<const Bound> bounds, std::span<uint8_t> out, End* ends,
                                  uint64_t base) const;

  size_t count_ = 0;
  // By entry: 0 to 255 a code (the escape's entry is empty: no bytes), 256
  // plus a byte that byte as the literal of an escape. Codes that name no
  // symbol have length 0.
  alignas(64) std::array<uint64_t, 512> symbols_{};
  std::array<uint8_t, 512> lengths_{};
  std::array<uint8_t, 256> special_{};  // 1 for the escape and codes that name no symbol
  // decoded_size's step thresholds: the first code of length at least 3,
  // 4, ... 8 among the multi-byte symbols, then the first one-byte symbol
  // (the stored order makes these a code's whole length).
  std::array<uint8_t, 7> steps_{};
};

struct Matcher;  // lookup tables of the compressor (fsst_internal.h)

// A trained table with its compressor.
class SymbolTable {
 public:
  // Trains a table on sample rows by iterated gain counting. Deterministic:
  // the same sample always gives the same table.
  static SymbolTable train(std::span<const std::string_view> sample);

  // A table of the given symbols in code order (at most 255). Symbols the
  // compressor's lookup cannot place are never emitted; the codes stay valid.
  static SymbolTable from_symbols(std::span<const Symbol> symbols);

  SymbolTable(SymbolTable&&) noexcept;
  SymbolTable& operator=(SymbolTable&&) noexcept;
  ~SymbolTable();

  // Symbols in code order (the stored order when trained).
  std::span<const Symbol> symbols() const { return symbols_; }

  // Upper bound of the code bytes of a string of `n` bytes, plus the spare
  // bytes compress_into may write past its result.
  static constexpr size_t max_compressed_size(size_t n) { return 2 * n + 8; }

  // Compresses `row` into `out`, which has room for max_compressed_size
  // bytes; returns the number of code bytes. The bytes from the row's end up
  // to `readable_end`, when given, may be read (not used): rows that lie
  // back to back in one buffer compress faster so.
  size_t compress_into(std::string_view row, uint8_t* out) const;
  size_t compress_into(std::string_view row, uint8_t* out, const char* readable_end) const;

  // Appends the code bytes of `row` to `out`.
  void compress(std::string_view row, std::vector<uint8_t>& out) const;

 private:
  explicit SymbolTable(std::vector<Symbol> symbols);

  std::vector<Symbol> symbols_;
  std::unique_ptr<Matcher> matcher_;
};

}  // namespace zeth::fsst
