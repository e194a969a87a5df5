// Streamed decoding of FSST rows with LZ4 code bytes (streamed_fsst_internal.h).
//
// Three kinds of work overlap. Each leaf's LZ4 block of code bytes is read
// in stretches of kStretch bytes by one task (the first leaf's by the
// calling thread), and its offsets stream by another. Once a leaf's offsets
// are in, every piece of its rows whose code bytes are out is handed to the
// pool to be measured (decoded_size). A piece is written as soon as it and
// every piece before it, in row order over all leaves, are measured: then
// its place in the value buffer is known. The value buffer is set aside at
// the leaves' ceiling, as the one-worker path does (pages never written are
// never touched), and cut to the bytes written.
#include "zeth/strings/streamed_fsst_internal.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <arrow/buffer.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "zeth/backend/lz4.h"
#include "zeth/backend/lz4_steps.h"
#include "zeth/guard.h"
#include "zeth/strings/string_leaf_internal.h"

namespace zeth::string_compressor {

namespace {

// Code bytes an LZ4 reader decodes between two looks for pieces whose code
// bytes are out: large next to an LZ4 sequence.
constexpr size_t kStretch = 64 * 1024;

// Code bytes of a piece, about: the last piece of a leaf, measured and
// written after its LZ4 block is read, is what streaming leaves to wait for.
constexpr uint64_t kPieceCodes = 64 * 1024;

// Rows of a piece: about kPieceCodes code bytes, from kMinPieceRows / 8 to
// kPieceRows rows.
uint64_t stream_piece_rows(uint64_t rows, uint64_t code_bytes) {
  if (code_bytes == 0) return kPieceRows;
  const auto step = static_cast<uint64_t>(static_cast<double>(rows) * static_cast<double>(kPieceCodes) /
                                          static_cast<double>(code_bytes));
  return std::clamp<uint64_t>(step, kMinPieceRows / 8, kPieceRows);
}

// One leaf of the stream.
struct Source {
  const UnreadFsst* parts;
  Filled<uint8_t> codes;  // the LZ4 block's output, final up to what is decoded
  uint64_t first_row;     // of the leaf in the array
  uint64_t step;          // rows of a piece
  size_t first_piece;     // in row order over all leaves
  size_t pieces;

  std::mutex mutex;  // guards what follows
  Filled<uint32_t> offsets;  // checked: non-decreasing, within the code bytes
  bool offsets_in = false;
  bool codes_in = false;
  uint64_t decoded = 0;   // code bytes out
  size_t next_out = 0;    // the next piece to hand out

  uint64_t first_row_of(size_t p) const { return p * step; }
  uint64_t last_row_of(size_t p) const { return std::min(parts->rows, (p + 1) * step); }
};

template <class End>
class Stream {
 public:
  Stream(std::vector<std::unique_ptr<Source>>& sources, End* ends, uint8_t* values, uint64_t room)
      : sources_(sources), ends_(ends), values_(values), room_(room) {
    for (size_t s = 0; s < sources_.size(); ++s) {
      for (size_t p = 0; p < sources_[s]->pieces; ++p) owner_.push_back({s, p});
    }
    bytes_.resize(owner_.size());
    at_.resize(owner_.size());
    measured_.resize(owner_.size());
  }

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  void fail_with(CoreError e) {
    std::lock_guard lock(mutex_);
    fail_locked(std::move(e));
  }

  // The first error, or the value bytes of each leaf.
  Result<std::vector<uint64_t>> result() {
    if (error_) return fail(std::move(*error_));
    ZETH_RETURN_IF(next_write_ != owner_.size(), CoreError::internal(fmt::format(
                                                     "{} of {} string pieces written", next_write_, owner_.size())));
    std::vector<uint64_t> leaf_bytes(sources_.size());
    for (size_t g = 0; g < owner_.size(); ++g) leaf_bytes[owner_[g].source] += bytes_[g];
    return leaf_bytes;
  }
  uint64_t written() const { return written_; }

  // Reads source s's offsets stream.
  void read_offsets(size_t s, tbb::task_group& group) {
    Source& src = *sources_[s];
    run_guarded([&]() -> Status {
      ZETH_ASSIGN_OR_RETURN(OffsetsU32 read, read_offsets_u32(src.parts->offsets, src.parts->rows));
      ZETH_RETURN_IF(!read.ordered || read.values[src.parts->rows] > src.codes.size(),
                     CoreError::invalid_file(src.parts->texts->range));
      std::lock_guard lock(src.mutex);
      src.offsets = std::move(read.values);
      src.offsets_in = true;
      hand_out(s, group);
      return {};
    });
  }

  // Reads source s's LZ4 block stretch by stretch, handing out pieces as
  // their code bytes come out.
  void read_codes(size_t s, tbb::task_group& group) {
    Source& src = *sources_[s];
    run_guarded([&]() -> Status {
      lz4::BlockSteps lz(src.parts->lz4_codes.subspan(4), {src.codes.data(), src.codes.size()});
      uint64_t decoded = 0;
      while (!failed()) {
        ZETH_ASSIGN_OR_RETURN(const uint64_t out, lz.run_to(decoded + kStretch));
        ZETH_RETURN_IF(out == decoded && !lz.finished(),
                       CoreError::lz4("malformed block: decoding stopped short of the declared size"));
        decoded = out;
        std::lock_guard lock(src.mutex);
        src.decoded = decoded;
        src.codes_in = lz.finished();
        hand_out(s, group);
        if (src.codes_in) break;
      }
      return {};
    });
  }

 private:
  struct Owner {
    size_t source;
    size_t piece;
  };

  void fail_locked(CoreError e) {
    if (!error_) error_ = std::move(e);
    failed_.store(true, std::memory_order_relaxed);
  }

  template <class F>
  void run_guarded(F&& f) {
    if (failed()) return;
    Status s = guard(std::forward<F>(f));
    if (!s) fail_with(std::move(s.error()));
  }

  // Hands every piece of source s whose code bytes are out to `group` to be
  // measured. Holds the source's mutex.
  void hand_out(size_t s, tbb::task_group& group) {
    Source& src = *sources_[s];
    if (!src.offsets_in) return;
    while (src.next_out < src.pieces && src.offsets[src.last_row_of(src.next_out)] <= src.decoded) {
      const size_t g = src.first_piece + src.next_out++;
      group.run([this, g, &group] { run_guarded([&] { return measure(g, group); }); });
    }
  }

  Bytes code_run(const Source& src, size_t p) const {
    const uint32_t from = src.offsets[src.first_row_of(p)];
    return src.codes.view().subspan(from, src.offsets[src.last_row_of(p)] - from);
  }

  // Measures piece g, then places and hands out for writing every piece
  // from the first unplaced one on that is measured.
  Status measure(size_t g, tbb::task_group& group) {
    const Owner o = owner_[g];
    const Source& src = *sources_[o.source];
    ZETH_ASSIGN_OR_RETURN(const uint64_t n, src.parts->decoder->decoded_size(code_run(src, o.piece)));
    std::lock_guard lock(mutex_);
    bytes_[g] = n;
    measured_[g] = 1;
    while (next_write_ < owner_.size() && measured_[next_write_] && !error_) {
      const size_t q = next_write_;
      if (bytes_[q] > room_ - written_) {
        fail_locked(CoreError::invalid_file(fmt::format("string block decodes to more than {} bytes", room_)));
        break;
      }
      at_[q] = written_;
      written_ += bytes_[q];
      ++next_write_;
      group.run([this, q] { run_guarded([&] { return write(q); }); });
    }
    return {};
  }

  Status write(size_t g) const {
    const Owner o = owner_[g];
    const Source& src = *sources_[o.source];
    const uint64_t first = src.first_row_of(o.piece), last = src.last_row_of(o.piece);
    const std::span<const uint32_t> bounds(src.offsets.data() + first, last - first + 1);
    End* ends = ends_ + src.first_row + first + 1;
    ZETH_ASSIGN_OR_RETURN(const uint64_t n,
                          src.parts->decoder->decode_rows(src.codes.view(), bounds,
                                                          {values_ + at_[g], static_cast<size_t>(bytes_[g])}, ends,
                                                          at_[g]));
    ZETH_RETURN_IF(n != bytes_[g] || static_cast<uint64_t>(ends[last - first - 1]) != at_[g] + n,
                   CoreError::internal(fmt::format("string piece wrote {} bytes, sized for {}", n, bytes_[g])));
    return {};
  }

  std::vector<std::unique_ptr<Source>>& sources_;
  End* const ends_;
  uint8_t* const values_;
  const uint64_t room_;
  std::vector<Owner> owner_;  // of each piece, in row order

  std::mutex mutex_;  // guards what follows
  std::vector<uint64_t> bytes_;
  std::vector<uint64_t> at_;
  std::vector<uint8_t> measured_;
  size_t next_write_ = 0;
  uint64_t written_ = 0;
  std::optional<CoreError> error_;
  std::atomic<bool> failed_{false};
};

}  // namespace

bool streams_fsst(const Leaves& leaves) {
  uint64_t rows = 0;
  for (const auto& leaf : leaves) {
    if (!leaf->unread_fsst()) return false;
    rows += leaf->rows();
  }
  return rows >= kSplitRows && tbb::this_task_arena::max_concurrency() > 1;
}

template <class End>
Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst(const Leaves& leaves, const DecodeContext& ctx) {
  // The value bytes' ceiling: 8 a code byte, at most the call's ceiling for
  // each leaf and what the offsets can address in all.
  constexpr uint64_t kMaxEnd = static_cast<uint64_t>(std::numeric_limits<End>::max());
  const uint64_t ceiling = leaf_ceiling(ctx);
  std::vector<std::unique_ptr<Source>> sources;
  uint64_t rows = 0, room = 0;
  size_t pieces = 0;
  for (const auto& leaf : leaves) {
    const UnreadFsst* parts = leaf->unread_fsst();
    ZETH_ASSIGN_OR_RETURN(const uint32_t code_bytes, lz4::prefixed_length(parts->lz4_codes, 2 * ceiling));
    auto src = std::make_unique<Source>();
    src->parts = parts;
    src->codes = Filled<uint8_t>(code_bytes);
    src->first_row = rows;
    src->step = stream_piece_rows(parts->rows, code_bytes);
    src->first_piece = pieces;
    src->pieces = static_cast<size_t>((parts->rows + src->step - 1) / src->step);
    rows += parts->rows;
    pieces += src->pieces;
    room += std::min(8 * uint64_t{code_bytes}, ceiling);
    sources.push_back(std::move(src));
  }
  room = std::min(room, kMaxEnd);
  std::shared_ptr<arrow::Buffer> offsets, values;
  {
    ZETH_ASSIGN_OR_RETURN(offsets, allocate((rows + 1) * sizeof(End)));
    ZETH_ASSIGN_OR_RETURN(values, allocate(room));
  }
  End* ends = reinterpret_cast<End*>(offsets->mutable_data());
  ends[0] = 0;

  Stream<End> stream(sources, ends, values->mutable_data(), room);
  tbb::task_group group;
  for (size_t s = 0; s < sources.size(); ++s) group.run([&, s] { stream.read_offsets(s, group); });
  for (size_t s = 1; s < sources.size(); ++s) group.run([&, s] { stream.read_codes(s, group); });
  stream.read_codes(0, group);
  group.wait();

  std::vector<uint64_t> leaf_bytes;
  {
    ZETH_ASSIGN_OR_RETURN(leaf_bytes, stream.result());
  }
  for (uint64_t n : leaf_bytes) ZETH_TRY(take_leaf_bytes(n, ctx));
  const uint64_t written = stream.written();
  values = arrow::SliceBuffer(values, 0, static_cast<int64_t>(written));
  return sized_array<End>(std::move(offsets), std::move(values), rows, written);
}

template Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst<int32_t>(const Leaves&, const DecodeContext&);
template Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst<int64_t>(const Leaves&, const DecodeContext&);

}  // namespace zeth::string_compressor
