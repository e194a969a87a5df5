// The reference decoders of the unchunked String block layouts
// (string_block.h): each turns a block body into rows + 1 int32 offsets and
// the value bytes, the shape of an Arrow Utf8 array, one row after the
// other. They serve the row decoder, and they decide what a block that the
// sized decoders (sized_leaf.cc) refuse is refused with: the bodies are
// read by the same helpers (string_leaf_internal.h), in the order below.
#include <algorithm>
#include <cstring>
#include <span>

#include <arrow/buffer.h>
#include <fmt/format.h>

#include "zeth/strings/fsst/fsst.h"
#include "zeth/strings/string_leaf_internal.h"

namespace zeth::string_compressor {

namespace {

int32_t* offsets_of(const std::shared_ptr<arrow::Buffer>& b) { return reinterpret_cast<int32_t*>(b->mutable_data()); }

// Plain rows: the offsets index the data directly, which becomes the value
// buffer as it is.
Result<Leaf> raw_leaf(uint64_t rows, std::span<const uint64_t> offsets, std::vector<uint8_t> data,
                      const LayoutTexts& texts, const DecodeContext& ctx) {
  ZETH_TRY(check_offsets(offsets, data.size(), texts.range));
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  {
    ZETH_ASSIGN_OR_RETURN(leaf.offsets, allocate(offsets.size() * sizeof(int32_t)));
  }
  // data_len never exceeds kMaxLeafBytes, so every offset fits.
  int32_t* o = offsets_of(leaf.offsets);
  for (size_t i = 0; i < offsets.size(); ++i) o[i] = static_cast<int32_t>(offsets[i]);
  ZETH_TRY(take_leaf_bytes(data.size(), ctx));
  leaf.values = arrow::Buffer::FromVector(std::move(data));
  return leaf;
}

// Rows as FSST code runs. A code expands to at most 8 bytes, so a run of C
// code bytes gets a buffer of min(8 C, ceiling) bytes (pages that are never
// written are never touched) and the rows decode into it in one pass.
Result<Leaf> fsst_leaf(uint64_t rows, std::span<const uint64_t> code_offsets, Bytes codes,
                       const fsst::Decoder& decoder, const LayoutTexts& texts, const DecodeContext& ctx) {
  ZETH_TRY(check_offsets(code_offsets, codes.size(), texts.range));
  const uint64_t ceiling = leaf_ceiling(ctx);
  const uint64_t cap = std::min(8 * (code_offsets[rows] - code_offsets[0]), ceiling);
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  std::shared_ptr<arrow::Buffer> values;
  {
    ZETH_ASSIGN_OR_RETURN(leaf.offsets, allocate((rows + 1) * sizeof(int32_t)));
    ZETH_ASSIGN_OR_RETURN(values, allocate(cap));
  }
  int32_t* out_off = offsets_of(leaf.offsets);
  out_off[0] = 0;
  size_t n;
  {
    ZETH_ASSIGN_OR_RETURN(n, decoder.decode_rows(codes, code_offsets, {values->mutable_data(), static_cast<size_t>(cap)},
                                                 out_off + 1, 0));
  }
  ZETH_TRY(take_leaf_bytes(n, ctx));
  leaf.values = arrow::SliceBuffer(values, 0, static_cast<int64_t>(n));
  return leaf;
}

// Codes 7 to 12, 16 and 17: [FSST table] [dictionary] offsets, data.
Result<Leaf> offsets_based_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx) {
  const OffsetsLayout layout = offsets_layout(code);
  OffsetsBody body;
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> data;
  {
    ZETH_ASSIGN_OR_RETURN(body, read_offsets_body(cur, code, layout));
    ZETH_ASSIGN_OR_RETURN(offsets, read_offsets(body.offsets, rows, *layout.texts, ctx));
    ZETH_ASSIGN_OR_RETURN(data, decompress_body_data(body, layout, ctx));
  }
  Leaf leaf;
  {
    if (layout.fsst) {
      ZETH_ASSIGN_OR_RETURN(leaf, fsst_leaf(rows, offsets, data, *body.decoder, *layout.texts, ctx));
    } else {
      ZETH_ASSIGN_OR_RETURN(leaf, raw_leaf(rows, offsets, std::move(data), *layout.texts, ctx));
    }
  }
  leaf.end = cur.position();
  return leaf;
}

// Codes 1 and 2 (read only).
Result<Leaf> raw_v1_leaf(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx) {
  RawV1Body body;
  {
    ZETH_ASSIGN_OR_RETURN(body, read_raw_v1_body(cur, code, rows, ctx));
  }
  Leaf leaf;
  {
    ZETH_ASSIGN_OR_RETURN(leaf, raw_leaf(rows, body.offsets, std::move(body.data), kRawV1Texts, ctx));
  }
  leaf.end = cur.position();
  return leaf;
}

// Code 0: k entries, then the index stream; row j is entry index[j].
Result<Leaf> dictionary_leaf(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx) {
  DictionaryBody body;
  {
    ZETH_ASSIGN_OR_RETURN(body, read_dictionary_body(cur, rows, ctx));
  }
  const PackedEntries packed = pack_entries(body.entries);
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  std::shared_ptr<arrow::Buffer> values;
  {
    ZETH_ASSIGN_OR_RETURN(leaf.offsets, allocate((rows + 1) * sizeof(int32_t)));
    ZETH_ASSIGN_OR_RETURN(values, allocate(body.total));
  }
  int32_t* off = offsets_of(leaf.offsets);
  uint8_t* out = values->mutable_data();
  off[0] = 0;
  uint64_t at = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t idx = body.indices[r];
    const uint64_t len = packed.at[idx + 1] - packed.at[idx];
    const uint8_t* src = packed.bytes.data() + packed.at[idx];
    std::memcpy(out + at, src, len);
    at += len;
    off[r + 1] = static_cast<int32_t>(at);
  }
  leaf.values = std::move(values);
  leaf.end = cur.position();
  return leaf;
}

// Code 13: the first pass (read_front_coded_body) checks every row and sums
// the lengths, the second copies into a buffer of exactly that size.
Result<Leaf> front_coded_leaf(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx) {
  FrontCodedBody body;
  {
    ZETH_ASSIGN_OR_RETURN(body, read_front_coded_body(cur, rows, ctx));
  }
  Leaf leaf;
  leaf.rows = static_cast<int64_t>(rows);
  std::shared_ptr<arrow::Buffer> values;
  {
    ZETH_ASSIGN_OR_RETURN(values, allocate(body.total));
  }
  uint8_t* out = values->mutable_data();
  ByteCursor s(Bytes(body.stream.data(), body.stream_len));
  uint64_t prev_start = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    // Checked by the first pass.
    const uint64_t shared = *next_varint(s);
    const uint64_t suffix = *next_varint(s);
    const auto start = static_cast<uint64_t>(body.ends[r]);
    std::memmove(out + start, out + prev_start, shared);
    std::memcpy(out + start + shared, s.rest().data(), suffix);
    (void)s.skip(suffix);
    prev_start = start;
  }
  leaf.values = std::move(values);
  leaf.offsets = arrow::Buffer::FromVector(std::move(body.ends));
  leaf.end = cur.position();
  return leaf;
}

}  // namespace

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
  return fail(unknown_sub_strategy(static_cast<uint8_t>(code)));
}

}  // namespace zeth::string_compressor
