// The Arrow decoder's fast path. An unchunked String block is read only as
// far as needed to know where its rows go: a SizedLeaf. Then every leaf of
// a column (the block itself, or every chunk of a chunked block) writes its
// rows straight into the one offset buffer and the one value buffer of the
// final array, in pieces of rows that may be written in parallel: nothing
// is decoded into a buffer of its own and then copied into place.
//
// A SizedLeaf accepts exactly the blocks the reference decoders
// (string_leaf_decoder.cc) accept, with the same budget, and its rows are
// the same bytes; when the fast path fails, the caller decodes again with
// the reference decoders, which decide the error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/strings/string_block.h"
#include "zeth/strings/string_decoder_internal.h"
#include "zeth/strings/string_leaf_internal.h"
#include "zeth/dtype.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

// Rows of one piece (the last piece of a leaf may hold fewer): kPieceRows,
// or fewer for a leaf too small to give every worker several pieces, but
// not fewer than kMinPieceRows. A leaf of fewer than kSplitRows rows is one
// piece: its rows are decoded one after the other.
inline constexpr uint64_t kPieceRows = 16384;
inline constexpr uint64_t kMinPieceRows = 2048;
inline constexpr uint64_t kSplitRows = 8192;

// Rows per piece of a leaf of `rows` rows, for the workers of the current
// arena.
uint64_t piece_rows(uint64_t rows);

// Where a piece's rows go. End is int32_t (Utf8) or int64_t (LargeUtf8).
template <class End>
struct RowsOut {
  End* ends;         // the end of each row of the piece, in order
  uint8_t* values;   // where the piece's first value byte goes
  uint64_t room;     // bytes that may be written from `values` on, and no more
  uint64_t base;     // position of values[0] in the array's value buffer
};

// FSST rows whose offsets and LZ4 block of code bytes are not read yet:
// the sections as they lie in the block.
struct UnreadFsst {
  const fsst::Decoder* decoder;
  Bytes offsets;    // the offsets stream
  Bytes lz4_codes;  // u32 length, then one LZ4 block
  uint64_t rows;
  const LayoutTexts* texts;
};

class SizedLeaf {
 public:
  virtual ~SizedLeaf() = default;

  uint64_t rows() const { return rows_; }
  size_t piece_count() const { return first_rows_.size(); }
  uint64_t first_row(size_t piece) const { return first_rows_[piece]; }
  uint64_t last_row(size_t piece) const {
    return piece + 1 < first_rows_.size() ? first_rows_[piece + 1] : rows_;
  }
  // Value bytes of each piece: exact when sized(), before that a ceiling
  // (FSST rows are only measured by size()).
  uint64_t piece_bytes(size_t piece) const { return piece_bytes_[piece]; }
  // Sum of piece_bytes.
  uint64_t bytes() const { return bytes_; }
  bool sized() const { return sized_; }

  // Reads what the leaf left unread when it was sized up (the offsets and
  // code bytes of FSST rows with LZ4 code bytes); its pieces exist only
  // after this.
  virtual Status load(const DecodeContext& ctx);

  // The sections of FSST rows left unread, for decoding as a stream
  // (streamed_fsst_internal.h); null for every other leaf and after load().
  virtual const UnreadFsst* unread_fsst() const;

  // Makes every piece's byte count exact and takes them from the budget.
  virtual Status size(const DecodeContext& ctx);

  // Writes piece `piece`'s rows: its ends, and its value bytes from
  // out.values on, never more than out.room of them; returns how many.
  virtual Result<uint64_t> write(size_t piece, const RowsOut<int32_t>& out) const = 0;
  virtual Result<uint64_t> write(size_t piece, const RowsOut<int64_t>& out) const = 0;

  // Takes the bytes the leaf wrote unsized (sequentially) from the budget.
  virtual Status settle(uint64_t written, const DecodeContext& ctx);

 protected:
  // Pieces over `rows` rows (set piece_bytes_ after, with sized_ when they
  // are exact).
  void cut_pieces(uint64_t rows);
  void set_piece_bytes(std::vector<uint64_t> bytes, bool exact);

  uint64_t rows_ = 0;
  std::vector<uint64_t> first_rows_;
  std::vector<uint64_t> piece_bytes_;
  uint64_t bytes_ = 0;
  bool sized_ = true;
};

// The offsets stream of rows + 1 values as u32, and whether they never
// decrease (noted as they are narrowed). Valid offsets never pass 2^32 - 1
// (a data section holds at most kMaxLeafBytes bytes, a code section twice
// that), so a larger one fails here as the range check would.
struct OffsetsU32 {
  Filled<uint32_t> values;
  bool ordered = false;
};
Result<OffsetsU32> read_offsets_u32(Bytes stream, uint64_t rows);

// Refuses a leaf of more rows than a block may hold, then takes its rows
// from the call's budget.
Status take_leaf_rows(uint64_t rows, const DecodeContext& ctx);

using Leaves = std::vector<std::unique_ptr<SizedLeaf>>;

// Reads the body of an unchunked block whose header (rows > 0, a leaf
// `code`) is read; `cur` stands right after the header.
Result<std::unique_ptr<SizedLeaf>> size_up_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows,
                                                const DecodeContext& ctx);

// The Utf8 (End int32_t) or LargeUtf8 (int64_t) array of `rows` rows whose
// ends (rows + 1 of them, from 0) and `written` value bytes the pieces of
// sized leaves wrote: the offsets are handed over as checked.
template <class End>
std::shared_ptr<arrow::Array> sized_array(std::shared_ptr<arrow::Buffer> offsets, std::shared_ptr<arrow::Buffer> values,
                                          uint64_t rows, uint64_t written);

// The leaves of a block with rows, in row order: the block itself, or the
// leaves of every chunk of a chunked block.
Result<Leaves> leaves_of(Bytes block, const DecodeContext& ctx);

// The Arrow array of a block with rows (a leaf or a chunked block) by the
// fast path: Utf8, or LargeUtf8 for dtype LargeUtf8.
Result<std::shared_ptr<arrow::Array>> decode_sized(Bytes block, DtypeTag dtype, const DecodeContext& ctx);

}  // namespace zeth::string_compressor
