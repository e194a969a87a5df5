// The fast Arrow path's assembly (sized_leaf_internal.h): the leaves of a
// block, chunks included, are sized up in parallel, then write into one
// offset buffer and one value buffer.
//
// With more than one worker every leaf is sized exactly first, so that each
// piece knows where its rows go, and the pieces are written in parallel.
// With one worker the pieces run one after the other anyway: FSST rows then
// decode straight into a value buffer sized by their ceiling (pages never
// written are never touched) without being measured first.
#include <algorithm>
#include <cstring>
#include <limits>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "zeth/checked_offsets.h"
#include "zeth/strings/sized_leaf_internal.h"
#include "zeth/strings/streamed_fsst_internal.h"
#include "zeth/strings/string_leaf_internal.h"
#include "zeth/parallel.h"

namespace zeth::string_compressor {

namespace {

// Appends the leaves of `block`, in row order: none for a block of no rows,
// the chunks' leaves for a chunked block, else the block itself. Anything
// else the reference decoders would refuse (or take another road for) is
// refused.
Status collect(Bytes block, const DecodeContext& ctx, Leaves& out) {
  ZETH_RETURN_IF(block.size() < kHeaderSize || block[0] != kStringTag,
                 CoreError::invalid_file("not a String block with a header"));
  const uint8_t code = block[1];
  ZETH_RETURN_IF(code == static_cast<uint8_t>(StringSubStrategy::CrossColumnGroup),
                 CoreError::invalid_file("cross-column group block inside a chunked block"));
  const uint64_t rows = load_u32_le(block.data() + 2);
  if (rows == 0) return {};
  ByteCursor cur(block);
  ZETH_TRY(cur.skip(kHeaderSize));
  if (code == static_cast<uint8_t>(StringSubStrategy::Chunked)) {
    std::vector<Bytes> chunks;
    {
      ZETH_ASSIGN_OR_RETURN(chunks, read_chunks(cur, ctx));
    }
    const DecodeContext inner = nested(ctx);
    std::vector<Leaves> parts(chunks.size());
    ZETH_TRY(parallel::for_each(chunks.size(), [&](size_t i) { return collect(chunks[i], inner, parts[i]); }));
    for (Leaves& p : parts) std::move(p.begin(), p.end(), std::back_inserter(out));
    return {};
  }
  ZETH_RETURN_IF(!is_leaf_code(code), unknown_sub_strategy(code));
  std::unique_ptr<SizedLeaf> leaf;
  {
    ZETH_ASSIGN_OR_RETURN(leaf, size_up_leaf(cur, static_cast<StringSubStrategy>(code), rows, ctx));
  }
  out.push_back(std::move(leaf));
  return {};
}

// A piece's last row ends where its bytes stop.
template <class End>
Status check_piece_end(const SizedLeaf& leaf, size_t piece, const RowsOut<End>& out, uint64_t n) {
  const uint64_t count = leaf.last_row(piece) - leaf.first_row(piece);
  ZETH_RETURN_IF(count > 0 && static_cast<uint64_t>(out.ends[count - 1]) != out.base + n,
                 CoreError::internal(fmt::format("string piece ends at {}, its bytes at {}",
                                                 static_cast<uint64_t>(out.ends[count - 1]), out.base + n)));
  return {};
}

// One piece to write: leaf, piece, and where its rows and bytes go.
struct Task {
  const SizedLeaf* leaf;
  size_t piece;
  uint64_t row;
  uint64_t byte;
};

template <class End>
Result<std::shared_ptr<arrow::Array>> assemble(Leaves& leaves, const DecodeContext& ctx) {
  if (streams_fsst(leaves)) return decode_streamed_fsst<End>(leaves, ctx);
  ZETH_TRY(parallel::for_each(leaves.size(), [&](size_t i) { return leaves[i]->load(ctx); }));
  uint64_t rows = 0;
  size_t pieces = 0;
  for (const auto& leaf : leaves) {
    rows += leaf->rows();
    pieces += leaf->piece_count();
  }
  const bool parallel = pieces > 1 && tbb::this_task_arena::max_concurrency() > 1;
  if (parallel) {
    ZETH_TRY(parallel::for_each(leaves.size(), [&](size_t i) { return leaves[i]->size(ctx); }));
  }
  const bool sized = std::all_of(leaves.begin(), leaves.end(), [](const auto& l) { return l->sized(); });
  // Room for the value bytes: exact when sized, else the leaves' ceilings,
  // at most what the offsets can address.
  constexpr uint64_t kMaxEnd = static_cast<uint64_t>(std::numeric_limits<End>::max());
  uint64_t room = 0;
  for (const auto& leaf : leaves) room += leaf->bytes();
  if (sized) {
    ZETH_RETURN_IF(room > kMaxEnd,
                   CoreError::arrow(ArrowError{"Invalid", "offset overflow while concatenating arrays"}));
  }
  room = std::min(room, kMaxEnd);

  std::shared_ptr<arrow::Buffer> offsets, values;
  {
    ZETH_ASSIGN_OR_RETURN(offsets, allocate((rows + 1) * sizeof(End)));
    ZETH_ASSIGN_OR_RETURN(values, allocate(room));
  }
  End* ends = reinterpret_cast<End*>(offsets->mutable_data());
  uint8_t* bytes = values->mutable_data();
  ends[0] = 0;

  uint64_t written = 0;
  if (sized) {
    std::vector<Task> tasks;
    tasks.reserve(pieces);
    uint64_t row = 0;
    for (const auto& leaf : leaves) {
      for (size_t p = 0; p < leaf->piece_count(); ++p) {
        tasks.push_back({leaf.get(), p, row, written});
        row += leaf->last_row(p) - leaf->first_row(p);
        written += leaf->piece_bytes(p);
      }
    }
    ZETH_TRY(parallel::for_each(tasks.size(), [&](size_t i) -> Status {
      const Task& t = tasks[i];
      const uint64_t expected = t.leaf->piece_bytes(t.piece);
      const RowsOut<End> out{ends + t.row + 1, bytes + t.byte, expected, t.byte};
      ZETH_ASSIGN_OR_RETURN(const uint64_t n, t.leaf->write(t.piece, out));
      ZETH_RETURN_IF(n != expected, CoreError::internal(fmt::format(
                                        "string piece wrote {} bytes, sized for {}", n, expected)));
      return check_piece_end(*t.leaf, t.piece, out, n);
    }));
  } else {
    uint64_t row = 0;
    for (const auto& leaf : leaves) {
      uint64_t leaf_bytes = 0;
      for (size_t p = 0; p < leaf->piece_count(); ++p) {
        const RowsOut<End> out{ends + row + 1, bytes + written, room - written, written};
        ZETH_ASSIGN_OR_RETURN(const uint64_t n, leaf->write(p, out));
        ZETH_TRY(check_piece_end(*leaf, p, out, n));
        row += leaf->last_row(p) - leaf->first_row(p);
        written += n;
        leaf_bytes += n;
      }
      ZETH_TRY(leaf->settle(leaf_bytes, ctx));
    }
    values = arrow::SliceBuffer(values, 0, static_cast<int64_t>(written));
  }
  return sized_array<End>(std::move(offsets), std::move(values), rows, written);
}

}  // namespace

template <class End>
std::shared_ptr<arrow::Array> sized_array(std::shared_ptr<arrow::Buffer> offsets, std::shared_ptr<arrow::Buffer> values,
                                          uint64_t rows, uint64_t written) {
  // Every piece's ends rise from where its bytes start (each leaf writes
  // them so) to where they stop (checked as written), and the pieces lie
  // back to back from 0: the batch check need not walk them again.
  const auto slots = static_cast<int64_t>(rows);
  offsets = std::make_shared<CheckedOffsets>(std::move(offsets), slots, static_cast<int>(sizeof(End)),
                                             static_cast<int64_t>(written));
  auto type = std::is_same_v<End, int64_t> ? arrow::large_utf8() : arrow::utf8();
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), slots,
                                                 {nullptr, std::move(offsets), std::move(values)}, /*null_count=*/0));
}

template std::shared_ptr<arrow::Array> sized_array<int32_t>(std::shared_ptr<arrow::Buffer>,
                                                            std::shared_ptr<arrow::Buffer>, uint64_t, uint64_t);
template std::shared_ptr<arrow::Array> sized_array<int64_t>(std::shared_ptr<arrow::Buffer>,
                                                            std::shared_ptr<arrow::Buffer>, uint64_t, uint64_t);

Result<Leaves> leaves_of(Bytes block, const DecodeContext& ctx) {
  Leaves leaves;
  ZETH_TRY(collect(block, ctx, leaves));
  return leaves;
}

Result<std::shared_ptr<arrow::Array>> decode_sized(Bytes block, DtypeTag dtype, const DecodeContext& ctx) {
  Leaves leaves;
  ZETH_TRY(collect(block, ctx, leaves));
  if (leaves.empty()) return empty_string_array(dtype);
  if (dtype == DtypeTag::LargeUtf8) return assemble<int64_t>(leaves, ctx);
  return assemble<int32_t>(leaves, ctx);
}

}  // namespace zeth::string_compressor
