// Pieces of the String block decoders shared by string_decoder.cc,
// string_leaf_decoder.cc and cross_column_group.cc.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/strings/cross_column_group.h"
#include "zeth/strings/string_block.h"
#include "zeth/strings/string_decoder.h"
#include "zeth/dtype.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

// What is left of a call's DecodeLimits. Chunks decode in parallel and draw
// on one budget.
class Budget {
 public:
  explicit Budget(const DecodeLimits& limits) : rows_left_(limits.max_rows), bytes_left_(limits.max_bytes) {}

  // Takes `n` rows (or bytes) before they are allocated; InvalidFile when the
  // call would pass its limit.
  Status take_rows(uint64_t n);
  Status take_bytes(uint64_t n);

  uint64_t bytes_left() const { return bytes_left_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> rows_left_;
  std::atomic<uint64_t> bytes_left_;
};

struct DecodeContext {
  Budget* budget;
  bool for_arrow = false;  // the Arrow decoder's error texts
  int depth = 0;           // chunked blocks around this one
  bool in_group = false;   // inside a cross-column group block
  bool sized = false;      // the Arrow decoder's fast path (sized_leaf_internal.h)
};

// The chunks of a chunked block; `cur` stands after the header. The
// per-chunk row counts are not needed: every chunk says its own.
Result<std::vector<Bytes>> read_chunks(ByteCursor& cur, const DecodeContext& ctx);
// The context of the chunks of a chunked block.
DecodeContext nested(const DecodeContext& ctx);

// The rows of one unchunked block, laid out as an Arrow Utf8 array: rows + 1
// int32 offsets and the value bytes they index.
struct Leaf {
  int64_t rows = 0;
  std::shared_ptr<arrow::Buffer> offsets;
  std::shared_ptr<arrow::Buffer> values;
  size_t end = 0;  // position just past the last byte read
};

// Decodes the body of a block whose header (rows > 0, `code`) is read; `cur`
// stands right after the header. Every code of string_block.h but 14 and 15.
Result<Leaf> decode_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx);

// The Arrow form of a leaf: Utf8, or LargeUtf8 for dtype LargeUtf8.
Result<std::shared_ptr<arrow::Array>> leaf_to_arrow(const Leaf& leaf, DtypeTag dtype);
// An array of no rows of the dtype's string type.
Result<std::shared_ptr<arrow::Array>> empty_string_array(DtypeTag dtype);

// decompress_to_arrow within a call (chunks and group members share the
// call's budget and nesting).
Result<std::shared_ptr<arrow::Array>> decode_arrow(Bytes block, DtypeTag dtype, uint16_t mode, uint16_t column_id,
                                                   const DecodeContext& ctx);

// Runs `decode` with a fresh budget of `limits` on the fast path, and when
// that fails, again on the reference path, whose outcome stands.
template <class F>
auto decode_fast_then_reference(const DecodeLimits& limits, F&& decode) {
  {
    Budget budget(limits);
    auto fast = decode(DecodeContext{&budget, true, 0, false, true});
    if (fast) return fast;
  }
  Budget budget(limits);
  return decode(DecodeContext{&budget, true, 0, false, false});
}

// The cross-column group decoder within a call (cross_column_group.cc).
Result<std::vector<GroupMemberArray>> decode_group(Bytes block, DtypeTag dtype, const DecodeContext& ctx);

}  // namespace zeth::string_compressor
