// Decoders of the unchunked String block layouts (string_block.h): each turns
// a block body into rows + 1 int32 offsets and the value bytes, the shape of
// an Arrow Utf8 array. Sections are read in place; only decompressed data is
// copied. Every size taken from the block is checked, in 64-bit arithmetic,
// against the bytes present or against the call's ceilings before anything
// is allocated for it.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include <arrow/buffer.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>

#include "zeth/arrow_error.h"
#include "zeth/backend/brotli.h"
#include "zeth/backend/lz4.h"
#include "zeth/backend/zstd.h"
#include "zeth/compressors/string/fsst.h"
#include "zeth/compressors/string/string_decoder_internal.h"
#include "zeth/parallel.h"

namespace zeth::string_compressor {

namespace {

// FSST rows are decoded in parallel from this many rows on (Arrow decoder),
// in tasks of kFsstTaskRows rows.
constexpr uint64_t kParallelFsstRows = 8192;
constexpr uint64_t kFsstTaskRows = 4096;
// A varint and a suffix length take at most 20 bytes per row of a
// front-coded stream besides the suffix bytes themselves.
constexpr uint64_t kMaxFrontCodedOverhead = 20;

enum class DataCodec { Lz4, Zstd, Brotli };

// Error texts of one offsets-based layout.
struct LayoutTexts {
  const char* count;        // offsets count != rows + 1 (row decoder)
  const char* count_arrow;  // the same in the Arrow decoder
  const char* range;        // an offset pair out of order or past the data
  const char* zstd_data;    // zstd failure of the data section
};

constexpr LayoutTexts kRawV2{"string raw_v2 offsets length {} != count+1 {}",
                             "string raw_v2 offsets length {} != count+1 {}", "raw_v2 offsets out of range",
                             "zstd data: {}"};
constexpr LayoutTexts kFsst{"fsst offsets length {} != count+1 {}", "fsst offsets length {} != count+1 {}",
                            "fsst offsets out of range", "zstd fsst data: {}"};
constexpr LayoutTexts kRawZstdDict{"raw_zstd_dict offsets length {} != count+1 {}",
                                   "raw_zstd_dict offsets length {} != count+1 {}",
                                   "raw_zstd_dict offsets out of range", ""};
constexpr LayoutTexts kFsstZstdDict{"fsst_zstd_dict offsets length {} != count+1 {}",
                                    "fsst_zstd_dict offsets length {} != count+1 {}",
                                    "fsst_zstd_dict offsets out of range", ""};
constexpr LayoutTexts kRawBrotli{"raw_brotli offsets length {} != count+1 {}",
                                 "raw_brotli to_arrow offsets length {} != count+1 {}",
                                 "raw_brotli offsets out of range", ""};
constexpr LayoutTexts kFsstBrotli{"fsst_brotli offsets length {} != count+1 {}",
                                  "fsst_brotli to_arrow offsets length {} != count+1 {}",
                                  "fsst_brotli offsets out of range", ""};
constexpr LayoutTexts kRawV1{"raw offsets length {} < count+1 {}", "raw offsets length {} < count+1 {}",
                             "raw offsets out of range", "zstd data: {}"};

CoreError invalid(const char* text) { return CoreError::invalid_file(text); }
CoreError invalid(const char* text, uint64_t a, uint64_t b) {
  return CoreError::invalid_file(fmt::format(fmt::runtime(text), a, b));
}

// The most value bytes this leaf may still produce.
uint64_t leaf_ceiling(const DecodeContext& ctx) { return std::min(kMaxLeafBytes, ctx.budget->bytes_left()); }

// Takes `n` value bytes of a leaf from the call's budget.
Status take_leaf_bytes(uint64_t n, const DecodeContext& ctx) {
  ZETH_RETURN_IF(n > kMaxLeafBytes,
                 CoreError::invalid_file(fmt::format("string block decodes to {} bytes, more than {}", n,
                                                     kMaxLeafBytes)));
  return ctx.budget->take_bytes(n);
}

Result<std::vector<uint8_t>> decompress_data(Bytes section, DataCodec codec, uint64_t max_out,
                                             const char* zstd_text) {
  switch (codec) {
    case DataCodec::Lz4:
      return lz4::decompress_prefixed(section, max_out);
    case DataCodec::Zstd: {
      auto out = zstd::decompress_stream(section, max_out);
      if (!out) return fail(CoreError::internal(fmt::format(fmt::runtime(zstd_text), out.error())));
      return std::move(*out);
    }
    case DataCodec::Brotli: {
      auto out = brotli::decompress(section, max_out);
      if (!out) return fail(CoreError::internal("brotli decompress: " + out.error()));
      return std::move(*out);
    }
  }
  return fail(CoreError::internal("unknown data codec"));
}

Result<std::vector<uint8_t>> decompress_with_block_dict(Bytes frame, Bytes dict, uint64_t max_out) {
  auto out = zstd::decompress_with_dict(frame, dict, max_out);
  if (out) return std::move(*out);
  const bool load = out.error().stage == zstd::DictFailure::Stage::Load;
  return fail(CoreError::internal((load ? "zstd dict dec: " : "zstd dict decompress: ") + out.error().message));
}

Result<std::shared_ptr<arrow::Buffer>> allocate(uint64_t size) {
  ZETH_ARROW_ASSIGN_OR_RETURN(std::unique_ptr<arrow::Buffer> buf, arrow::AllocateBuffer(static_cast<int64_t>(size)));
  return std::shared_ptr<arrow::Buffer>(std::move(buf));
}

int32_t* offsets_of(const std::shared_ptr<arrow::Buffer>& b) {
  return reinterpret_cast<int32_t*>(b->mutable_data());
}

// Checks offset i <= offset i+1 <= data_len for every row and returns them
// as int32 (data_len never exceeds kMaxLeafBytes).
Result<std::shared_ptr<arrow::Buffer>> checked_offsets(std::span<const uint64_t> offsets, uint64_t data_len,
                                                       const char* range_text) {
  std::shared_ptr<arrow::Buffer> out;
  {
    ZETH_ASSIGN_OR_RETURN(out, allocate(offsets.size() * sizeof(int32_t)));
  }
  int32_t* o = offsets_of(out);
  uint64_t prev = 0;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const uint64_t v = offsets[i];
    ZETH_RETURN_IF(v > data_len || (i > 0 && v < prev), invalid(range_text));
    o[i] = static_cast<int32_t>(v);
    prev = v;
  }
  return out;
}

// The offsets stream of rows + 1 values, with the layout's count message.
Result<std::vector<uint64_t>> read_offsets(Bytes stream, uint64_t rows, const LayoutTexts& texts,
                                           const DecodeContext& ctx) {
  std::vector<uint64_t> offsets;
  {
    ZETH_ASSIGN_OR_RETURN(offsets, decode_u64_stream(stream, rows + 1));
  }
  if (offsets.size() != rows + 1) {
    return fail(invalid(ctx.for_arrow ? texts.count_arrow : texts.count, offsets.size(), rows + 1));
  }
  return offsets;
}

// Plain rows: the offsets index the data directly, which becomes the value
// buffer as it is.
Result<Leaf> raw_leaf(uint64_t rows, std::span<const uint64_t> offsets, std::vector<uint8_t> data,
                      const LayoutTexts& texts, const DecodeContext& ctx) {
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  {
    ZETH_ASSIGN_OR_RETURN(leaf.offsets, checked_offsets(offsets, data.size(), texts.range));
  }
  ZETH_TRY(take_leaf_bytes(data.size(), ctx));
  leaf.values = arrow::Buffer::FromVector(std::move(data));
  return leaf;
}

// Rows as FSST code runs. A code expands to at most 8 bytes, so a run of C
// code bytes gets a buffer of min(8 C, ceiling) bytes (pages that are never
// written are never touched) and the rows decode into it in one pass. From
// kParallelFsstRows rows on (Arrow decoder only) row ranges decode in
// parallel, each into its own buffer, and are then joined in row order.
Result<Leaf> fsst_leaf(uint64_t rows, std::span<const uint64_t> code_offsets, Bytes codes,
                       const fsst::Decoder& decoder, const LayoutTexts& texts, const DecodeContext& ctx) {
  // The code offsets, checked like any offsets (there are rows + 1 >= 2).
  for (size_t i = 0; i + 1 < code_offsets.size(); ++i) {
    ZETH_RETURN_IF(code_offsets[i] > code_offsets[i + 1] || code_offsets[i + 1] > codes.size(),
                   invalid(texts.range));
  }
  const uint64_t ceiling = leaf_ceiling(ctx);
  auto capacity = [&](uint64_t first, uint64_t last) {
    return std::min(8 * (code_offsets[last] - code_offsets[first]), ceiling);
  };
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  {
    ZETH_ASSIGN_OR_RETURN(leaf.offsets, allocate((rows + 1) * sizeof(int32_t)));
  }
  int32_t* out_off = offsets_of(leaf.offsets);
  out_off[0] = 0;

  // With one worker the ranges would run one after the other anyway: decode
  // straight into the value buffer instead of joining copies.
  const bool parallel =
      ctx.for_arrow && rows >= kParallelFsstRows && tbb::this_task_arena::max_concurrency() > 1;
  if (!parallel) {
    std::shared_ptr<arrow::Buffer> values;
    const uint64_t cap = capacity(0, rows);
    {
      ZETH_ASSIGN_OR_RETURN(values, allocate(cap + fsst::kDecodeSlack));
    }
    size_t n;
    {
      ZETH_ASSIGN_OR_RETURN(
          n, decoder.decode_rows(codes, code_offsets, {values->mutable_data(), static_cast<size_t>(cap)}, out_off + 1, 0));
    }
    ZETH_TRY(take_leaf_bytes(n, ctx));
    leaf.values = arrow::SliceBuffer(values, 0, static_cast<int64_t>(n));
    return leaf;
  }

  const size_t tasks = static_cast<size_t>((rows + kFsstTaskRows - 1) / kFsstTaskRows);
  struct Part {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };
  std::vector<Part> parts(tasks);
  ZETH_TRY(parallel::for_each(tasks, [&](size_t t) -> Status {
    const uint64_t first = t * kFsstTaskRows, last = std::min(rows, first + kFsstTaskRows);
    const uint64_t cap = capacity(first, last);
    parts[t].bytes.reset(new uint8_t[cap + fsst::kDecodeSlack]);
    ZETH_ASSIGN_OR_RETURN(parts[t].size, decoder.decode_rows(codes, code_offsets.subspan(first, last - first + 1),
                                                             {parts[t].bytes.get(), static_cast<size_t>(cap)},
                                                             out_off + first + 1, 0));
    return {};
  }));
  // Join: sizes summed in 64 bits and checked before the value buffer exists.
  std::vector<uint64_t> at(tasks + 1, 0);
  for (size_t t = 0; t < tasks; ++t) {
    at[t + 1] = at[t] + parts[t].size;
    ZETH_RETURN_IF(at[t + 1] > ceiling, CoreError::invalid_file(fmt::format(
                                            "string block decodes to more than {} bytes", ceiling)));
  }
  ZETH_TRY(take_leaf_bytes(at[tasks], ctx));
  {
    ZETH_ASSIGN_OR_RETURN(leaf.values, allocate(at[tasks]));
  }
  uint8_t* base = leaf.values->mutable_data();
  ZETH_TRY(parallel::for_each(tasks, [&](size_t t) -> Status {
    const uint64_t first = t * kFsstTaskRows, last = std::min(rows, first + kFsstTaskRows);
    if (parts[t].size > 0) std::memcpy(base + at[t], parts[t].bytes.get(), parts[t].size);
    const auto shift = static_cast<int32_t>(at[t]);
    for (uint64_t r = first + 1; r <= last; ++r) out_off[r] += shift;
    parts[t].bytes.reset();
    return {};
  }));
  return leaf;
}

struct OffsetsLayout {
  DataCodec codec;
  const LayoutTexts* texts;
  bool fsst;
  bool block_dict;
};

OffsetsLayout offsets_layout(StringSubStrategy code) {
  using S = StringSubStrategy;
  switch (code) {
    case S::RawV2Lz4: return {DataCodec::Lz4, &kRawV2, false, false};
    case S::RawV2Zstd: return {DataCodec::Zstd, &kRawV2, false, false};
    case S::FsstLz4: return {DataCodec::Lz4, &kFsst, true, false};
    case S::FsstZstd: return {DataCodec::Zstd, &kFsst, true, false};
    case S::RawZstdDict: return {DataCodec::Zstd, &kRawZstdDict, false, true};
    case S::FsstZstdDict: return {DataCodec::Zstd, &kFsstZstdDict, true, true};
    case S::RawBrotli: return {DataCodec::Brotli, &kRawBrotli, false, false};
    default: return {DataCodec::Brotli, &kFsstBrotli, true, false};  // FsstBrotli
  }
}

// Codes 7 to 12, 16 and 17: [FSST table] [dictionary] offsets, data.
Result<Leaf> offsets_based_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx) {
  const OffsetsLayout layout = offsets_layout(code);
  std::optional<fsst::Decoder> decoder;
  Bytes dict, offsets_section, data_section;
  {
    if (layout.fsst) {
      // Codes 9 and 10 must hold exactly the table; 12 and 17 may pad it.
      const bool exact = code == StringSubStrategy::FsstLz4 || code == StringSubStrategy::FsstZstd;
      ZETH_ASSIGN_OR_RETURN(decoder, read_fsst_table(cur, exact));
    }
    if (layout.block_dict) {
      ZETH_ASSIGN_OR_RETURN(dict, read_section(cur));
    }
    ZETH_ASSIGN_OR_RETURN(offsets_section, read_section(cur));
    ZETH_ASSIGN_OR_RETURN(data_section, read_section(cur));
  }
  std::vector<uint64_t> offsets;
  {
    ZETH_ASSIGN_OR_RETURN(offsets, read_offsets(offsets_section, rows, *layout.texts, ctx));
  }
  // Valid code bytes decode to at least half their length.
  const uint64_t max_out = layout.fsst ? 2 * leaf_ceiling(ctx) : leaf_ceiling(ctx);
  std::vector<uint8_t> data;
  {
    if (layout.block_dict) {
      ZETH_ASSIGN_OR_RETURN(data, decompress_with_block_dict(data_section, dict, max_out));
    } else {
      ZETH_ASSIGN_OR_RETURN(data, decompress_data(data_section, layout.codec, max_out, layout.texts->zstd_data));
    }
  }
  Leaf leaf;
  {
    if (layout.fsst) {
      ZETH_ASSIGN_OR_RETURN(leaf, fsst_leaf(rows, offsets, data, *decoder, *layout.texts, ctx));
    } else {
      ZETH_ASSIGN_OR_RETURN(leaf, raw_leaf(rows, offsets, std::move(data), *layout.texts, ctx));
    }
  }
  leaf.end = cur.position();
  return leaf;
}

// Codes 1 and 2 (read only): the offsets are a compressed run of u32 values,
// at least rows + 1 of them; more, and a partial last one, are ignored.
Result<Leaf> raw_v1_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx) {
  const DataCodec codec = code == StringSubStrategy::RawV1Lz4 ? DataCodec::Lz4 : DataCodec::Zstd;
  Bytes offsets_section, data_section;
  std::vector<uint8_t> run, data;
  {
    ZETH_ASSIGN_OR_RETURN(offsets_section, read_section(cur));
    ZETH_ASSIGN_OR_RETURN(data_section, read_section(cur));
    const uint64_t max_run = std::max<uint64_t>(4 * (rows + 1), leaf_ceiling(ctx));
    ZETH_ASSIGN_OR_RETURN(run, decompress_data(offsets_section, codec, max_run, "zstd offsets: {}"));
  }
  const uint64_t stored = run.size() / 4;
  ZETH_RETURN_IF(stored < rows + 1, invalid(kRawV1.count, stored, rows + 1));
  std::vector<uint64_t> offsets(rows + 1);
  for (uint64_t i = 0; i <= rows; ++i) offsets[i] = load_u32_le(run.data() + 4 * i);
  {
    ZETH_ASSIGN_OR_RETURN(data, decompress_data(data_section, codec, leaf_ceiling(ctx), kRawV1.zstd_data));
  }
  Leaf leaf;
  {
    ZETH_ASSIGN_OR_RETURN(leaf, raw_leaf(rows, offsets, std::move(data), kRawV1, ctx));
  }
  leaf.end = cur.position();
  return leaf;
}

// Code 0: k entries, then the index stream; row j is entry index[j].
Result<Leaf> dictionary_leaf(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx) {
  std::vector<Bytes> entries;
  Bytes index_section;
  {
    ZETH_ASSIGN_OR_RETURN(const uint32_t k, cur.read_u32());
    // Every entry takes at least its 4-byte length.
    entries.reserve(std::min<uint64_t>(k, cur.remaining() / 4));
    for (uint32_t i = 0; i < k; ++i) {
      ZETH_ASSIGN_OR_RETURN(Bytes entry, read_section(cur));
      entries.push_back(entry);
    }
    ZETH_ASSIGN_OR_RETURN(index_section, read_section(cur));
  }
  std::vector<uint64_t> indices;
  {
    ZETH_ASSIGN_OR_RETURN(indices, decode_u64_stream(index_section, rows));
  }
  ZETH_RETURN_IF(indices.size() != rows,
                 CoreError::invalid_file(
                     fmt::format("string dict index count {} != row count {}", indices.size(), rows)));
  const uint64_t ceiling = leaf_ceiling(ctx);
  uint64_t total = 0;
  for (uint64_t idx : indices) {
    ZETH_RETURN_IF(idx >= entries.size(),
                   CoreError::invalid_file(fmt::format("string dict index {} out of range", idx)));
    total += entries[idx].size();
    ZETH_RETURN_IF(total > ceiling, CoreError::invalid_file(fmt::format(
                                        "string block decodes to more than {} bytes", ceiling)));
  }
  ZETH_TRY(take_leaf_bytes(total, ctx));
  // The entries packed with kCopySlack spare bytes after them, and the value
  // buffer likewise: short rows then copy as one fixed-size move.
  constexpr size_t kCopySlack = 16;
  std::vector<uint64_t> entry_at(entries.size() + 1, 0);
  for (size_t i = 0; i < entries.size(); ++i) entry_at[i + 1] = entry_at[i] + entries[i].size();
  std::vector<uint8_t> packed(entry_at.back() + kCopySlack);  // at most the block's size
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].empty()) std::memcpy(packed.data() + entry_at[i], entries[i].data(), entries[i].size());
  }
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  std::shared_ptr<arrow::Buffer> values;
  {
    ZETH_ASSIGN_OR_RETURN(leaf.offsets, allocate((rows + 1) * sizeof(int32_t)));
    ZETH_ASSIGN_OR_RETURN(values, allocate(total + kCopySlack));
  }
  int32_t* off = offsets_of(leaf.offsets);
  uint8_t* out = values->mutable_data();
  off[0] = 0;
  // Codes, airports, modes: entries of one short length are common, and
  // then no row depends on the one before it.
  const uint64_t width = entries.empty() ? 0 : entries[0].size();
  const bool fixed = width <= kCopySlack && std::all_of(entries.begin(), entries.end(), [&](Bytes e) {
                       return e.size() == width;
                     });
  if (fixed) {
    for (uint64_t r = 0; r < rows; ++r) {
      std::memcpy(out + r * width, packed.data() + indices[r] * width, kCopySlack);
      off[r + 1] = static_cast<int32_t>((r + 1) * width);
    }
  } else {
    uint64_t at = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      const uint64_t idx = indices[r];
      const uint64_t len = entry_at[idx + 1] - entry_at[idx];
      const uint8_t* src = packed.data() + entry_at[idx];
      if (len <= kCopySlack) {
        std::memcpy(out + at, src, kCopySlack);
      } else {
        std::memcpy(out + at, src, len);
      }
      at += len;
      off[r + 1] = static_cast<int32_t>(at);
    }
  }
  leaf.values = arrow::SliceBuffer(values, 0, static_cast<int64_t>(total));
  leaf.end = cur.position();
  return leaf;
}

// One varint of the front-coded stream: the common one-byte value inline,
// longer ones (and the errors) through read_varint.
inline Result<uint64_t> next_varint(ByteCursor& s) {
  const Bytes rest = s.rest();
  if (!rest.empty() && rest[0] < 0x80) [[likely]] {
    (void)s.skip(1);
    return rest[0];
  }
  return read_varint(s);
}

// Copies n bytes from src to dst, which may overlap src's tail (the
// previous row sits right before the current one): short copies move one
// 16-byte word, loaded before it is stored; the buffers have 16 spare bytes.
constexpr size_t kFrontSlack = 16;
inline void copy_short(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n <= kFrontSlack) {
    uint8_t word[kFrontSlack];
    std::memcpy(word, src, kFrontSlack);
    std::memcpy(dst, word, kFrontSlack);
  } else {
    std::memmove(dst, src, n);
  }
}

// Code 13. Two passes over the stream: the first checks every row and sums
// the lengths, the second copies into a buffer of exactly that size.
Result<Leaf> front_coded_leaf(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx) {
  uint8_t codec_byte;
  Bytes section;
  {
    ZETH_ASSIGN_OR_RETURN(codec_byte, cur.read_u8());
    ZETH_ASSIGN_OR_RETURN(section, read_section(cur));
  }
  DataCodec codec;
  switch (codec_byte) {
    case kStreamLz4: codec = DataCodec::Lz4; break;
    case kStreamZstd: codec = DataCodec::Zstd; break;
    case kStreamBrotli: codec = DataCodec::Brotli; break;
    default:
      return fail(CoreError::invalid_file(fmt::format("front-coded: bad codec {}", codec_byte)));
  }
  const uint64_t ceiling = leaf_ceiling(ctx);
  // A stream holds the suffix bytes and at most 20 bytes of lengths per row;
  // the writer keeps both well below kMaxLeafBytes.
  const uint64_t max_stream = ceiling + std::min(kMaxFrontCodedOverhead * rows, kMaxLeafBytes);
  std::vector<uint8_t> stream;
  {
    ZETH_ASSIGN_OR_RETURN(stream, decompress_data(section, codec, max_stream, "zstd front-coded: {}"));
  }
  const size_t stream_len = stream.size();
  stream.resize(stream_len + kFrontSlack);  // spare bytes for copy_short, outside the cursor's view
  const Bytes view(stream.data(), stream_len);
  // Every row takes at least two stream bytes: room for what the stream can
  // hold, not for what the header claims.
  std::vector<int32_t> off;
  off.reserve(std::min<uint64_t>(rows, stream_len / 2) + 1);
  off.push_back(0);
  uint64_t total = 0, prev_len = 0;
  {
    ByteCursor s(view);
    for (uint64_t r = 0; r < rows; ++r) {
      ZETH_ASSIGN_OR_RETURN(const uint64_t shared, next_varint(s));
      ZETH_ASSIGN_OR_RETURN(const uint64_t suffix, next_varint(s));
      ZETH_RETURN_IF(suffix > s.remaining(), invalid("front-coded: suffix out of range"));
      ZETH_RETURN_IF(shared > prev_len, invalid("front-coded: shared > prev"));
      ZETH_TRY(s.skip(suffix));
      prev_len = shared + suffix;
      total += prev_len;
      ZETH_RETURN_IF(total > ceiling, CoreError::invalid_file(fmt::format(
                                          "string block decodes to more than {} bytes", ceiling)));
      off.push_back(static_cast<int32_t>(total));
    }
  }
  ZETH_TRY(take_leaf_bytes(total, ctx));
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  std::shared_ptr<arrow::Buffer> values;
  {
    ZETH_ASSIGN_OR_RETURN(values, allocate(total + kFrontSlack));
  }
  uint8_t* out = values->mutable_data();
  ByteCursor s(view);
  uint64_t prev_start = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    // Checked by the first pass.
    const uint64_t shared = *next_varint(s);
    const uint64_t suffix = *next_varint(s);
    const auto start = static_cast<uint64_t>(off[r]);
    copy_short(out + start, out + prev_start, shared);
    copy_short(out + start + shared, s.rest().data(), suffix);
    (void)s.skip(suffix);
    prev_start = start;
  }
  leaf.values = arrow::SliceBuffer(values, 0, static_cast<int64_t>(total));
  leaf.offsets = arrow::Buffer::FromVector(std::move(off));
  leaf.end = cur.position();
  return leaf;
}

}  // namespace

Status Budget::take_rows(uint64_t n) {
  uint64_t left = rows_left_.load(std::memory_order_relaxed);
  do {
    ZETH_RETURN_IF(n > left, CoreError::invalid_file(fmt::format(
                                 "string block holds more rows than the {} allowed", left)));
  } while (!rows_left_.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
  return {};
}

Status Budget::take_bytes(uint64_t n) {
  uint64_t left = bytes_left_.load(std::memory_order_relaxed);
  do {
    ZETH_RETURN_IF(n > left, CoreError::invalid_file(fmt::format(
                                 "string block decodes to more bytes than the {} allowed", left)));
  } while (!bytes_left_.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
  return {};
}

Result<Leaf> decode_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx) {
  ZETH_RETURN_IF(rows > kMaxLeafBytes, CoreError::invalid_file(fmt::format(
                                           "string block of {} rows, more than {}", rows, kMaxLeafBytes)));
  ZETH_TRY(ctx.budget->take_rows(rows));
  using S = StringSubStrategy;
  switch (code) {
    case S::Dictionary: return dictionary_leaf(cur, rows, ctx);
    case S::RawV1Lz4:
    case S::RawV1Zstd: return raw_v1_leaf(cur, code, rows, ctx);
    case S::FrontCoded: return front_coded_leaf(cur, rows, ctx);
    case S::RawV2Lz4:
    case S::RawV2Zstd:
    case S::FsstLz4:
    case S::FsstZstd:
    case S::RawZstdDict:
    case S::FsstZstdDict:
    case S::RawBrotli:
    case S::FsstBrotli: return offsets_based_leaf(cur, code, rows, ctx);
    case S::CrossColumnGroup:
    case S::Chunked: break;
  }
  return fail(CoreError::invalid_file(
      fmt::format("unknown string sub_strategy: {:#04x}", static_cast<unsigned>(code))));
}

}  // namespace zeth::string_compressor
