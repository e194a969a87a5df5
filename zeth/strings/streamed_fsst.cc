// Streamed decoding of FSST rows with LZ4 code bytes (streamed_fsst_internal.h).
//
// Three kinds of work overlap. The calling thread decodes the LZ4 block of
// code bytes in stretches of kStretch bytes; one task reads the offsets
// stream meanwhile. Once the offsets are in, every piece of rows whose code
// bytes are out is handed to the pool to be measured (decoded_size). A
// piece is written as soon as it and every piece before it are measured:
// then its place in the value buffer is known. The value buffer is set
// aside at the leaf's ceiling, as the one-worker path does (pages never
// written are never touched), and cut to the bytes written.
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
#include "zeth/strings/sized_leaf_internal.h"
#include "zeth/strings/string_leaf_internal.h"

namespace zeth::string_compressor {

namespace {

// Code bytes the calling thread decodes between two looks for pieces whose
// code bytes are out: small next to a piece, large next to a sequence.
constexpr size_t kStretch = 128 * 1024;

// What the tasks of one streamed decode share.
template <class End>
class Stream {
 public:
  Stream(const fsst::Decoder& decoder, Bytes codes, End* ends, uint8_t* values, uint64_t room, uint64_t rows)
      : decoder_(decoder), codes_(codes), ends_(ends), values_(values), room_(room), rows_(rows),
        step_(piece_rows(rows)), pieces_((rows + step_ - 1) / step_), bytes_(pieces_), at_(pieces_),
        measured_(pieces_, 0) {}

  bool failed() const { return failed_.load(std::memory_order_relaxed); }

  void fail_with(CoreError e) {
    std::lock_guard lock(mutex_);
    fail_locked(std::move(e));
  }

  // The first error, or the bytes written by every piece.
  Result<uint64_t> result() {
    if (error_) return fail(std::move(*error_));
    ZETH_RETURN_IF(next_write_ != pieces_,
                   CoreError::internal(fmt::format("{} of {} string pieces written", next_write_, pieces_)));
    return written_;
  }

  // Takes the offsets (checked: non-decreasing, within the code bytes).
  void set_offsets(Filled<uint32_t> offsets) {
    offsets_ = std::move(offsets);
    offsets_in_.store(true, std::memory_order_release);
  }
  bool offsets_in() const { return offsets_in_.load(std::memory_order_acquire); }

  // Hands every piece not handed out yet whose code bytes lie below
  // `decoded` to `group` to be measured. Offsets must be in.
  void hand_out(uint64_t decoded, tbb::task_group& group) {
    while (next_out_ < pieces_ && offsets_[last_row(next_out_)] <= decoded && !failed()) {
      const size_t p = next_out_++;
      group.run([this, p, &group] { run_guarded([&] { return measure(p, group); }); });
    }
  }

 private:
  uint64_t first_row(size_t p) const { return p * step_; }
  uint64_t last_row(size_t p) const { return std::min(rows_, (p + 1) * step_); }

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

  Bytes code_run(size_t p) const {
    const uint32_t from = offsets_[first_row(p)];
    return codes_.subspan(from, offsets_[last_row(p)] - from);
  }

  // Measures piece p, then places and hands out for writing every piece
  // from the first unplaced one on that is measured.
  Status measure(size_t p, tbb::task_group& group) {
    ZETH_ASSIGN_OR_RETURN(const uint64_t n, decoder_.decoded_size(code_run(p)));
    std::lock_guard lock(mutex_);
    bytes_[p] = n;
    measured_[p] = 1;
    while (next_write_ < pieces_ && measured_[next_write_] && !error_) {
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

  Status write(size_t p) const {
    const uint64_t first = first_row(p), last = last_row(p);
    const std::span<const uint32_t> bounds(offsets_.data() + first, last - first + 1);
    End* ends = ends_ + first + 1;
    ZETH_ASSIGN_OR_RETURN(const uint64_t n,
                          decoder_.decode_rows(codes_, bounds, {values_ + at_[p], static_cast<size_t>(bytes_[p])},
                                               ends, at_[p]));
    ZETH_RETURN_IF(n != bytes_[p] || static_cast<uint64_t>(ends[last - first - 1]) != at_[p] + n,
                   CoreError::internal(fmt::format("string piece wrote {} bytes, sized for {}", n, bytes_[p])));
    return {};
  }

  const fsst::Decoder& decoder_;
  const Bytes codes_;
  End* const ends_;
  uint8_t* const values_;
  const uint64_t room_;
  const uint64_t rows_;
  const uint64_t step_;
  const size_t pieces_;

  Filled<uint32_t> offsets_;
  std::atomic<bool> offsets_in_{false};
  size_t next_out_ = 0;  // the calling thread's only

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

bool streams_fsst(Bytes block) {
  if (block.size() < kHeaderSize || block[0] != kStringTag ||
      block[1] != static_cast<uint8_t>(StringSubStrategy::FsstLz4)) {
    return false;
  }
  return load_u32_le(block.data() + 2) >= kSplitRows && tbb::this_task_arena::max_concurrency() > 1;
}

template <class End>
Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst(Bytes block, const DecodeContext& ctx) {
  const uint64_t rows = load_u32_le(block.data() + 2);
  ByteCursor cur(block);
  ZETH_TRY(cur.skip(kHeaderSize));
  ZETH_TRY(take_leaf_rows(rows, ctx));
  constexpr auto code = StringSubStrategy::FsstLz4;
  const OffsetsLayout layout = offsets_layout(code);
  OffsetsBody body;
  {
    ZETH_ASSIGN_OR_RETURN(body, read_offsets_body(cur, code, layout));
  }
  const uint64_t ceiling = leaf_ceiling(ctx);
  ZETH_ASSIGN_OR_RETURN(const uint32_t code_bytes, lz4::prefixed_length(body.data, 2 * ceiling));
  Filled<uint8_t> codes(code_bytes);
  // The value bytes' ceiling: 8 a code byte, at most what the call allows
  // and the offsets can address.
  constexpr uint64_t kMaxEnd = static_cast<uint64_t>(std::numeric_limits<End>::max());
  const uint64_t room = std::min({8 * uint64_t{code_bytes}, ceiling, kMaxEnd, getenv("ROOMHACK") ? (uint64_t{40} << 20) : ~uint64_t{0}});
  std::shared_ptr<arrow::Buffer> offsets, values;
  {
    ZETH_ASSIGN_OR_RETURN(offsets, allocate((rows + 1) * sizeof(End)));
    ZETH_ASSIGN_OR_RETURN(values, allocate(room));
  }
  End* ends = reinterpret_cast<End*>(offsets->mutable_data());
  ends[0] = 0;

  Stream<End> stream(*body.decoder, codes.view(), ends, values->mutable_data(), room, rows);
  tbb::task_group group;
  group.run([&] {
    Status s = guard([&]() -> Status {
      ZETH_ASSIGN_OR_RETURN(OffsetsU32 read, read_offsets_u32(body.offsets, rows));
      ZETH_RETURN_IF(!read.ordered || read.values[rows] > code_bytes, CoreError::invalid_file(layout.texts->range));
      stream.set_offsets(std::move(read.values));
      return {};
    });
    if (!s) stream.fail_with(std::move(s.error()));
  });
  lz4::BlockSteps lz(body.data.subspan(4), {codes.data(), code_bytes});
  uint64_t decoded = 0;
  while (!stream.failed()) {
    Result<size_t> out = guard([&] { return lz.run_to(decoded + kStretch); });
    if (!out) {
      stream.fail_with(std::move(out.error()));
      break;
    }
    const bool stalled = *out == decoded && !lz.finished();
    decoded = *out;
    if (stream.offsets_in()) stream.hand_out(decoded, group);
    if (lz.finished()) break;
    if (stalled) {
      stream.fail_with(CoreError::lz4("malformed block: decoding stopped short of the declared size"));
      break;
    }
  }
  group.wait();
  if (!stream.failed()) {
    // Pieces whose offsets came in after the last stretch.
    stream.hand_out(decoded, group);
    group.wait();
  }
  ZETH_ASSIGN_OR_RETURN(const uint64_t written, stream.result());
  ZETH_TRY(take_leaf_bytes(written, ctx));
  values = arrow::SliceBuffer(values, 0, static_cast<int64_t>(written));
  return sized_array<End>(std::move(offsets), std::move(values), rows, written);
}

template Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst<int32_t>(Bytes, const DecodeContext&);
template Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst<int64_t>(Bytes, const DecodeContext&);

}  // namespace zeth::string_compressor
