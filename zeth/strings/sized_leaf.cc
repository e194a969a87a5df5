// The sized decoders of the unchunked String block layouts
// (sized_leaf_internal.h): each reads a body with the helpers the reference
// decoders use (string_leaf_internal.h), keeps what its rows are made of,
// and writes them piece by piece wherever the caller says.
#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "zeth/strings/fsst/fsst.h"
#include "zeth/strings/sized_leaf_internal.h"
#include "zeth/strings/string_leaf_internal.h"
#include "zeth/parallel.h"

namespace zeth::string_compressor {

uint64_t piece_rows(uint64_t rows) {
  // Four pieces a worker keep the workers busy when pieces differ in cost.
  const auto workers = static_cast<uint64_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
  return rows < kSplitRows ? kSplitRows
                           : std::clamp((rows + 4 * workers - 1) / (4 * workers), kMinPieceRows, kPieceRows);
}

void SizedLeaf::cut_pieces(uint64_t rows) {
  const uint64_t step = piece_rows(rows);
  rows_ = rows;
  first_rows_.clear();
  for (uint64_t first = 0; first < rows; first += step) first_rows_.push_back(first);
}

void SizedLeaf::set_piece_bytes(std::vector<uint64_t> bytes, bool exact) {
  piece_bytes_ = std::move(bytes);
  bytes_ = 0;
  for (uint64_t b : piece_bytes_) bytes_ += b;
  sized_ = exact;
}

Status SizedLeaf::size(const DecodeContext&) { return {}; }

Status SizedLeaf::settle(uint64_t, const DecodeContext&) { return {}; }

Status SizedLeaf::load(const DecodeContext&) { return {}; }

const UnreadFsst* SizedLeaf::unread_fsst() const { return nullptr; }

namespace {

CoreError room_exceeded(uint64_t room) {
  return CoreError::internal(fmt::format("string rows need more than the {} bytes set aside", room));
}

// Appends stream values narrowed to Index. Whether any value did not fit
// is noted as it comes (a shift and an or per value, which vectorises);
// largest() then scans the narrowed values. With kOrdered, whether any value
// is below the one before it is noted the same way, so that offsets are
// checked in the pass that narrows them rather than walked again. Room is
// made by begin(); a decoder that handed over more than it announced would
// be refused, never written past the room.
template <class Index, bool kOrdered = false>
class NarrowingSink final : public ValueSink<uint64_t> {
 public:
  explicit NarrowingSink(Filled<Index>& out) : out_(out), at_(out.size()) {}
  void begin(size_t count) override {
    out_.extend(count);
    table_ = nullptr;  // a new block: its table may sit where the last one did
  }
  void put(std::span<const uint64_t> values) override {
    Index* o = take(values.size());
    if (!o) return;
    uint64_t high = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      high |= values[i] >> kBits;
      o[i] = static_cast<Index>(values[i]);
    }
    high_ |= high;
    if constexpr (kOrdered) {
      // From the stream's values, not from `o`: reading back what was just
      // stored, shifted by one value, would wait on the stores.
      if (values.empty()) return;
      unsigned down = static_cast<Index>(values[0]) < last_ ? 1u : 0u;
      for (size_t i = 1; i < values.size(); ++i) {
        down |= static_cast<Index>(values[i]) < static_cast<Index>(values[i - 1]) ? 1u : 0u;
      }
      down_ |= down;
      last_ = static_cast<Index>(values.back());
    }
  }
  void fill(uint64_t value, size_t n) override {
    Index* o = take(n);
    if (!o) return;
    high_ |= value >> kBits;
    std::fill_n(o, n, static_cast<Index>(value));
    if constexpr (kOrdered) note_order(o, n);
  }
  // A small table is narrowed once per block and then looked up as it is.
  void put_looked_up(std::span<const uint64_t> table, const uint64_t* indices, size_t n) override {
    if (table.size() > kNarrowedTable) return ValueSink<uint64_t>::put_looked_up(table, indices, n);
    Index* o = take(n);
    if (!o) return;
    if (table.data() != table_) {
      table_ = table.data();
      for (size_t j = 0; j < table.size(); ++j) {
        high_ |= table[j] >> kBits;
        narrowed_[j] = static_cast<Index>(table[j]);
      }
    }
    for (size_t i = 0; i < n; ++i) o[i] = narrowed_[indices[i]];
    if constexpr (kOrdered) note_order(o, n);
  }
  // Values put or filled so far, and whether all were announced.
  size_t size() const { return at_; }
  bool overrun() const { return overrun_; }
  // Whether every value fit Index.
  bool fits() const { return high_ == 0; }
  // Whether no value was below the one before it (kOrdered only).
  bool ordered() const { return down_ == 0; }
  // The largest value, or UINT64_MAX when one did not fit Index.
  uint64_t largest() const {
    if (high_ != 0) return UINT64_MAX;
    Index m = 0;
    for (size_t i = 0; i < at_; ++i) m = std::max(m, out_[i]);
    return m;
  }

 private:
  // Notes whether the n values just written at o, narrowed, fall below
  // the ones before them. Narrowed values order as the stream's do
  // whenever all fit, and a stream where one does not is refused anyway.
  void note_order(const Index* o, size_t n) {
    if (n == 0) return;
    unsigned down = o[0] < last_ ? 1u : 0u;
    for (size_t i = 1; i < n; ++i) down |= o[i] < o[i - 1] ? 1u : 0u;
    down_ |= down;
    last_ = o[n - 1];
  }

  // Room for the next n values, or null past what begin() announced.
  Index* take(size_t n) {
    if (n > out_.size() - at_) [[unlikely]] {
      overrun_ = true;
      return nullptr;
    }
    Index* o = out_.data() + at_;
    at_ += n;
    return o;
  }

  static constexpr unsigned kBits = 8 * sizeof(Index);
  static constexpr size_t kNarrowedTable = 1024;
  Filled<Index>& out_;
  size_t at_;
  uint64_t high_ = 0;
  Index last_ = 0;  // the last value put, for kOrdered
  unsigned down_ = 0;
  bool overrun_ = false;
  const uint64_t* table_ = nullptr;
  Index narrowed_[kNarrowedTable];
};

}  // namespace

Result<OffsetsU32> read_offsets_u32(Bytes stream, uint64_t rows) {
  OffsetsU32 offsets;
  offsets.values.reserve(std::min<uint64_t>(rows + 1, stream.size() * 8));
  NarrowingSink<uint32_t, true> sink(offsets.values);
  ZETH_ASSIGN_OR_RETURN(const uint64_t n, decode_u64_stream_into(stream, rows + 1, sink));
  ZETH_RETURN_IF(n != rows + 1 || sink.overrun() || sink.size() != n || !sink.fits(),
                 CoreError::invalid_file("string offsets: wrong count or out of range"));
  offsets.ordered = sink.ordered();
  return offsets;
}

namespace {

// The two write() overloads of a leaf, from one template write_rows<End>.
template <class Derived>
class SizedLeafOf : public SizedLeaf {
 public:
  Result<uint64_t> write(size_t piece, const RowsOut<int32_t>& out) const final {
    return static_cast<const Derived*>(this)->write_rows(piece, out);
  }
  Result<uint64_t> write(size_t piece, const RowsOut<int64_t>& out) const final {
    return static_cast<const Derived*>(this)->write_rows(piece, out);
  }
};

// Plain rows (codes 1, 2, 7, 8, 11 and 16): ranges of the decompressed data.
class RawRows final : public SizedLeafOf<RawRows> {
 public:
  RawRows(uint64_t rows, Filled<uint32_t> offsets, Filled<uint8_t> data)
      : offsets_(std::move(offsets)), data_(std::move(data)) {
    cut_pieces(rows);
    std::vector<uint64_t> bytes(piece_count());
    for (size_t p = 0; p < bytes.size(); ++p) bytes[p] = offsets_[last_row(p)] - offsets_[first_row(p)];
    set_piece_bytes(std::move(bytes), true);
  }

  template <class End>
  Result<uint64_t> write_rows(size_t piece, const RowsOut<End>& out) const {
    const uint64_t first = first_row(piece), last = last_row(piece);
    const uint64_t from = offsets_[first];
    const uint64_t n = offsets_[last] - from;
    ZETH_RETURN_IF(n > out.room, room_exceeded(out.room));
    if (n > 0) std::memcpy(out.values, data_.data() + from, n);
    const uint64_t shift = out.base - from;  // wraps back when added
    for (uint64_t r = first; r < last; ++r) out.ends[r - first] = static_cast<End>(offsets_[r + 1] + shift);
    return n;
  }

 private:
  Filled<uint32_t> offsets_;  // checked: non-decreasing, within data_
  Filled<uint8_t> data_;
};

// FSST rows (codes 9, 10, 12 and 17). Until size() runs, each piece's
// ceiling is 8 bytes per code byte (and the leaf's the call's ceiling).
// With LZ4 code bytes (code 9) the offsets and the code bytes are left
// unread until load(), so that they may be decoded as a stream instead
// (streamed_fsst_internal.h).
class FsstRows final : public SizedLeafOf<FsstRows> {
 public:
  FsstRows(uint64_t rows, fsst::Decoder decoder, Filled<uint32_t> code_offsets, Filled<uint8_t> codes,
           uint64_t ceiling)
      : decoder_(std::move(decoder)) {
    take(rows, std::move(code_offsets), std::move(codes), ceiling);
  }
  FsstRows(uint64_t rows, fsst::Decoder decoder, Bytes offsets, Bytes lz4_codes, const LayoutTexts& texts)
      : decoder_(std::move(decoder)) {
    rows_ = rows;
    unread_ = UnreadFsst{&decoder_, offsets, lz4_codes, rows, &texts};
  }

  const UnreadFsst* unread_fsst() const override { return unread_ ? &*unread_ : nullptr; }

  Status load(const DecodeContext& ctx) override {
    if (!unread_) return {};
    OffsetsU32 stream;
    Filled<uint8_t> codes;
    // The offsets and the code bytes are independent: decoded side by side.
    ZETH_TRY(parallel::for_each(2, [&](size_t part) -> Status {
      if (part == 0) {
        ZETH_ASSIGN_OR_RETURN(stream, read_offsets_u32(unread_->offsets, rows_));
      } else {
        ZETH_ASSIGN_OR_RETURN(codes, decompress_lz4_filled(unread_->lz4_codes, 2 * leaf_ceiling(ctx)));
      }
      return {};
    }));
    ZETH_RETURN_IF(!stream.ordered || stream.values[rows_] > codes.size(),
                   CoreError::invalid_file(unread_->texts->range));
    take(rows_, std::move(stream.values), std::move(codes), leaf_ceiling(ctx));
    unread_.reset();
    return {};
  }

  Status size(const DecodeContext& ctx) override {
    if (sized()) return {};
    std::vector<uint64_t> bytes(piece_count());
    ZETH_TRY(parallel::for_each(piece_count(), [&](size_t p) -> Status {
      const Bytes run(codes_.data() + code_offsets_[first_row(p)], codes_in(p));
      ZETH_ASSIGN_OR_RETURN(bytes[p], decoder_.decoded_size(run));
      return {};
    }));
    uint64_t total = 0;
    for (uint64_t b : bytes) total += b;
    const uint64_t ceiling = leaf_ceiling(ctx);
    ZETH_RETURN_IF(total > ceiling, over_ceiling(ceiling));
    ZETH_TRY(take_leaf_bytes(total, ctx));
    set_piece_bytes(std::move(bytes), true);
    return {};
  }

  Status settle(uint64_t written, const DecodeContext& ctx) override {
    if (sized()) return {};
    return take_leaf_bytes(written, ctx);
  }

  template <class End>
  Result<uint64_t> write_rows(size_t piece, const RowsOut<End>& out) const {
    const uint64_t first = first_row(piece), last = last_row(piece);
    const std::span<const uint32_t> bounds(code_offsets_.data() + first, last - first + 1);
    return decoder_.decode_rows(codes_.view(), bounds, {out.values, static_cast<size_t>(out.room)}, out.ends,
                                out.base);
  }

 private:
  // The rows read: offsets checked (non-decreasing, within the code bytes).
  void take(uint64_t rows, Filled<uint32_t> code_offsets, Filled<uint8_t> codes, uint64_t ceiling) {
    code_offsets_ = std::move(code_offsets);
    codes_ = std::move(codes);
    cut_pieces(rows);
    std::vector<uint64_t> bytes(piece_count());
    for (size_t p = 0; p < bytes.size(); ++p) bytes[p] = 8 * codes_in(p);
    set_piece_bytes(std::move(bytes), false);
    bytes_ = std::min(bytes_, ceiling);
  }

  uint64_t codes_in(size_t p) const { return code_offsets_[last_row(p)] - code_offsets_[first_row(p)]; }

  fsst::Decoder decoder_;
  std::optional<UnreadFsst> unread_;
  Filled<uint32_t> code_offsets_;  // checked: non-decreasing, within codes_
  Filled<uint8_t> codes_;
};

// Dictionary rows (code 0): entries looked up by index. The indices are
// kept in the narrowest type the entry count allows.
template <class Index>
class DictionaryRows final : public SizedLeafOf<DictionaryRows<Index>> {
 public:
  DictionaryRows(uint64_t rows, std::vector<Bytes> entries, Filled<Index> indices)
      : indices_(std::move(indices)), packed_(pack_entries(entries)) {
    this->cut_pieces(rows);
    const uint64_t width = entries.empty() ? 0 : entries[0].size();
    if (width <= kCopySlack && std::all_of(entries.begin(), entries.end(), [&](Bytes e) { return e.size() == width; })) {
      fixed_width_ = width;
    }
    std::vector<uint64_t> bytes(this->piece_count());
    for (size_t p = 0; p < bytes.size(); ++p) {
      const uint64_t first = this->first_row(p), last = this->last_row(p);
      if (fixed_width_) {
        bytes[p] = (last - first) * *fixed_width_;
        continue;
      }
      uint64_t sum = 0;
      for (uint64_t r = first; r < last; ++r) sum += entry_size(indices_[r]);
      bytes[p] = sum;
    }
    this->set_piece_bytes(std::move(bytes), true);
  }

  template <class End>
  Result<uint64_t> write_rows(size_t piece, const RowsOut<End>& out) const {
    const uint64_t first = this->first_row(piece), last = this->last_row(piece);
    const uint64_t n = this->piece_bytes(piece);
    ZETH_RETURN_IF(n > out.room, room_exceeded(out.room));
    const Index* idx = indices_.data() + first;
    const uint64_t count = last - first;
    if (fixed_width_) {
      const uint64_t w = *fixed_width_;
      for (uint64_t i = 0; i < count; ++i) out.ends[i] = static_cast<End>(out.base + (i + 1) * w);
      switch (w) {
        case 1: gather_fixed<1>(idx, count, out.values); break;
        case 2: gather_fixed<2>(idx, count, out.values); break;
        case 3: gather_fixed<3>(idx, count, out.values); break;
        case 4: gather_fixed<4>(idx, count, out.values); break;
        default: gather_fixed_short(idx, count, w, out); break;
      }
      return n;
    }
    const uint8_t* src = packed_.bytes.data();
    const uint64_t* at_of = packed_.at.data();
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t len = at_of[idx[i] + 1] - at_of[idx[i]];
      if (len <= kCopySlack && at + kCopySlack <= out.room) {
        std::memcpy(out.values + at, src + at_of[idx[i]], kCopySlack);
      } else {
        std::memcpy(out.values + at, src + at_of[idx[i]], len);
      }
      at += len;
      out.ends[i] = static_cast<End>(out.base + at);
    }
    return at;
  }

 private:
  uint64_t entry_size(uint64_t index) const { return packed_.at[index + 1] - packed_.at[index]; }

  // Entries of W bytes each: exact W-byte moves.
  template <size_t W>
  void gather_fixed(const Index* idx, uint64_t count, uint8_t* out) const {
    const uint8_t* src = packed_.bytes.data();
    for (uint64_t i = 0; i < count; ++i) std::memcpy(out + i * W, src + idx[i] * W, W);
  }

  // Entries of up to kCopySlack bytes: whole 16-byte moves (the packed
  // entries have the spare bytes) while they stay inside the room, then
  // exact copies.
  template <class End>
  void gather_fixed_short(const Index* idx, uint64_t count, uint64_t w, const RowsOut<End>& out) const {
    const uint8_t* src = packed_.bytes.data();
    uint64_t i = 0;
    for (; i < count && i * w + kCopySlack <= out.room; ++i) {
      std::memcpy(out.values + i * w, src + idx[i] * w, kCopySlack);
    }
    for (; i < count; ++i) std::memcpy(out.values + i * w, src + idx[i] * w, w);
  }

  Filled<Index> indices_;  // checked against the entries
  PackedEntries packed_;
  std::optional<uint64_t> fixed_width_;
};

// Code 0 with the indices kept as Index. Accepts what read_dictionary_body
// accepts: exactly `rows` indices, each below the entry count, their bytes
// within the ceiling and the budget.
template <class Index>
Result<std::unique_ptr<SizedLeaf>> dictionary_as(DictionarySections sections, uint64_t rows,
                                                 const DecodeContext& ctx) {
  Filled<Index> indices;
  indices.reserve(std::min<uint64_t>(rows, sections.indices.size() * 8));
  NarrowingSink<Index> sink(indices);
  ZETH_ASSIGN_OR_RETURN(const uint64_t n, decode_u64_stream_into(sections.indices, rows, sink));
  ZETH_RETURN_IF(n != rows || sink.overrun() || sink.size() != n ||
                     (n > 0 && sink.largest() >= sections.entries.size()),
                 CoreError::invalid_file("string dict indices: wrong count or out of range"));
  auto leaf = std::make_unique<DictionaryRows<Index>>(rows, std::move(sections.entries), std::move(indices));
  const uint64_t ceiling = leaf_ceiling(ctx);
  ZETH_RETURN_IF(leaf->bytes() > ceiling, over_ceiling(ceiling));
  ZETH_TRY(take_leaf_bytes(leaf->bytes(), ctx));
  return leaf;
}

Result<std::unique_ptr<SizedLeaf>> dictionary(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx) {
  ZETH_ASSIGN_OR_RETURN(DictionarySections sections, read_dictionary_sections(cur));
  const size_t k = sections.entries.size();
  if (k <= 0x100) return dictionary_as<uint8_t>(std::move(sections), rows, ctx);
  if (k <= 0x10000) return dictionary_as<uint16_t>(std::move(sections), rows, ctx);
  return dictionary_as<uint32_t>(std::move(sections), rows, ctx);
}

// Front-coded rows (code 13): each row starts with a prefix of the one
// before it, so the leaf is one piece.
class FrontCodedRows final : public SizedLeafOf<FrontCodedRows> {
 public:
  FrontCodedRows(uint64_t rows, FrontCodedBody body) : body_(std::move(body)) {
    rows_ = rows;
    first_rows_ = {0};
    set_piece_bytes({body_.total}, true);
  }

  template <class End>
  Result<uint64_t> write_rows(size_t, const RowsOut<End>& out) const {
    ZETH_RETURN_IF(body_.total > out.room, room_exceeded(out.room));
    uint8_t* o = out.values;
    ByteCursor s(Bytes(body_.stream.data(), body_.stream_len));
    uint64_t prev_start = 0;
    for (uint64_t r = 0; r < rows_; ++r) {
      // Checked by read_front_coded_body.
      const uint64_t shared = *next_varint(s);
      const uint64_t suffix = *next_varint(s);
      const auto start = static_cast<uint64_t>(body_.ends[r]);
      const uint8_t* in = s.rest().data();  // the stream has kFrontSlack spare bytes
      if (shared <= kFrontSlack && suffix <= kFrontSlack && start + 2 * kFrontSlack <= out.room) {
        // The previous row lies right before this one: load before storing.
        uint8_t word[kFrontSlack];
        std::memcpy(word, o + prev_start, kFrontSlack);
        std::memcpy(o + start, word, kFrontSlack);
        std::memcpy(o + start + shared, in, kFrontSlack);
      } else {
        std::memmove(o + start, o + prev_start, shared);
        std::memcpy(o + start + shared, in, suffix);
      }
      (void)s.skip(suffix);
      prev_start = start;
      out.ends[r] = static_cast<End>(out.base + static_cast<uint64_t>(body_.ends[r + 1]));
    }
    return body_.total;
  }

 private:
  FrontCodedBody body_;
};

// Codes 7 to 12, 16 and 17.
Result<std::unique_ptr<SizedLeaf>> offsets_based(ByteCursor& cur, StringSubStrategy code, uint64_t rows,
                                                 const DecodeContext& ctx) {
  const OffsetsLayout layout = offsets_layout(code);
  OffsetsBody body;
  {
    ZETH_ASSIGN_OR_RETURN(body, read_offsets_body(cur, code, layout));
  }
  if (code == StringSubStrategy::FsstLz4) {
    return std::make_unique<FsstRows>(rows, std::move(*body.decoder), body.offsets, body.data, *layout.texts);
  }
  // The offsets and the data are independent: decoded side by side.
  OffsetsU32 stream;
  Filled<uint8_t> data;
  ZETH_TRY(parallel::for_each(2, [&](size_t part) -> Status {
    if (part == 0) {
      ZETH_ASSIGN_OR_RETURN(stream, read_offsets_u32(body.offsets, rows));
    } else {
      ZETH_ASSIGN_OR_RETURN(data, decompress_body_data_filled(body, layout, ctx));
    }
    return {};
  }));
  // The range check of check_offsets, its order part done as the offsets
  // were narrowed.
  Filled<uint32_t> offsets = std::move(stream.values);
  ZETH_RETURN_IF(!stream.ordered || offsets[rows] > data.size(), CoreError::invalid_file(layout.texts->range));
  if (layout.fsst) {
    const uint64_t ceiling = leaf_ceiling(ctx);
    return std::make_unique<FsstRows>(rows, std::move(*body.decoder), std::move(offsets), std::move(data), ceiling);
  }
  ZETH_TRY(take_leaf_bytes(data.size(), ctx));
  return std::make_unique<RawRows>(rows, std::move(offsets), std::move(data));
}

Result<std::unique_ptr<SizedLeaf>> raw_v1(ByteCursor& cur, StringSubStrategy code, uint64_t rows,
                                          const DecodeContext& ctx) {
  RawV1Body body;
  {
    ZETH_ASSIGN_OR_RETURN(body, read_raw_v1_body(cur, code, rows, ctx));
  }
  ZETH_TRY(check_offsets(body.offsets, body.data.size(), kRawV1Texts.range));
  ZETH_TRY(take_leaf_bytes(body.data.size(), ctx));
  // Read from u32 values: every one fits.
  Filled<uint32_t> offsets(body.offsets.size());
  std::copy(body.offsets.begin(), body.offsets.end(), offsets.data());
  return std::make_unique<RawRows>(rows, std::move(offsets), Filled<uint8_t>(std::move(body.data)));
}

}  // namespace

Status take_leaf_rows(uint64_t rows, const DecodeContext& ctx) {
  ZETH_RETURN_IF(rows > kMaxLeafBytes, CoreError::invalid_file(fmt::format(
                                           "string block of {} rows, more than {}", rows, kMaxLeafBytes)));
  return ctx.budget->take_rows(rows);
}

Result<std::unique_ptr<SizedLeaf>> size_up_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows,
                                                const DecodeContext& ctx) {
  ZETH_TRY(take_leaf_rows(rows, ctx));
  using S = StringSubStrategy;
  switch (code) {
    case S::Dictionary: return dictionary(cur, rows, ctx);
    case S::RawV1Lz4:
    case S::RawV1Zstd: return raw_v1(cur, code, rows, ctx);
    case S::FrontCoded: {
      ZETH_ASSIGN_OR_RETURN(auto body, read_front_coded_body(cur, rows, ctx));
      return std::make_unique<FrontCodedRows>(rows, std::move(body));
    }
    case S::RawV2Lz4:
    case S::RawV2Zstd:
    case S::FsstLz4:
    case S::FsstZstd:
    case S::RawZstdDict:
    case S::FsstZstdDict:
    case S::RawBrotli:
    case S::FsstBrotli: return offsets_based(cur, code, rows, ctx);
    case S::CrossColumnGroup:
    case S::Chunked: break;
  }
  return fail(unknown_sub_strategy(static_cast<uint8_t>(code)));
}

}  // namespace zeth::string_compressor
