// Reading the bodies of unchunked String blocks (layouts in string_block.h):
// the pieces both decoders share. The reference decoders
// (string_leaf_decoder.cc) turn a body into a Leaf; the sized decoders
// (sized_leaf.cc) into a SizedLeaf that writes its rows straight into the
// final array. Both read a body through these helpers, so they check the
// same things with the same messages.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/compressors/string/fsst.h"
#include "zeth/compressors/string/string_block.h"
#include "zeth/compressors/string/string_decoder_internal.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

enum class DataCodec { Lz4, Zstd, Brotli };

// Error texts of one offsets-based layout.
struct LayoutTexts {
  const char* count;        // offsets count != rows + 1 (row decoder)
  const char* count_arrow;  // the same in the Arrow decoder
  const char* range;        // an offset pair out of order or past the data
  const char* zstd_data;    // zstd failure of the data section
};

// The texts of the first raw layout (codes 1 and 2).
extern const LayoutTexts kRawV1Texts;

// Codes 7 to 12, 16 and 17: how the data is compressed, whether the rows are
// FSST codes and whether the block holds its own zstd dictionary.
struct OffsetsLayout {
  DataCodec codec;
  const LayoutTexts* texts;
  bool fsst;
  bool block_dict;
};
OffsetsLayout offsets_layout(StringSubStrategy code);

// The sections of an offsets-based body, read in place.
struct OffsetsBody {
  std::optional<fsst::Decoder> decoder;  // the FSST layouts
  Bytes dict;                            // codes 11 and 12
  Bytes offsets;
  Bytes data;
};
Result<OffsetsBody> read_offsets_body(ByteCursor& cur, StringSubStrategy code, const OffsetsLayout& layout);

// The most value bytes this leaf may still produce.
uint64_t leaf_ceiling(const DecodeContext& ctx);

// Takes `n` value bytes of a leaf from the call's budget.
Status take_leaf_bytes(uint64_t n, const DecodeContext& ctx);

// "string block decodes to more than {} bytes".
CoreError over_ceiling(uint64_t ceiling);

// A data section, decompressed into at most max_out bytes; zstd failures
// are Internal with `zstd_text`, Brotli ones "brotli decompress: {}".
Result<std::vector<uint8_t>> decompress_data(Bytes section, DataCodec codec, uint64_t max_out, const char* zstd_text);

// The data of an offsets-based body (codes 11 and 12 against the block's
// own dictionary). FSST code bytes may take twice the ceiling: valid codes
// decode to at least half their length.
Result<std::vector<uint8_t>> decompress_body_data(const OffsetsBody& body, const OffsetsLayout& layout,
                                                  const DecodeContext& ctx);

// The offsets stream of rows + 1 values, with the layout's count message.
Result<std::vector<uint64_t>> read_offsets(Bytes stream, uint64_t rows, const LayoutTexts& texts,
                                           const DecodeContext& ctx);

// Checks offset i <= offset i+1 <= data_len for every row; InvalidFile with
// `range_text` otherwise.
template <class Offsets>
Status check_offsets(const Offsets& offsets, uint64_t data_len, const char* range_text) {
  uint64_t prev = 0;
  bool bad = false;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const uint64_t v = offsets[i];
    bad |= v > data_len || v < prev;
    prev = v;
  }
  if (bad) return fail(CoreError::invalid_file(range_text));
  return {};
}

// The first raw layout's offsets (codes 1 and 2): a compressed run of u32
// values, at least rows + 1 of them; more, and a partial last one, are
// ignored. The data section is left for the caller.
struct RawV1Body {
  std::vector<uint64_t> offsets;
  Bytes data;
  DataCodec codec;
};
Result<RawV1Body> read_raw_v1_body(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx);

// The sections of the dictionary layout (code 0), read in place: the
// entries and the index stream.
struct DictionarySections {
  std::vector<Bytes> entries;
  Bytes indices;
};
Result<DictionarySections> read_dictionary_sections(ByteCursor& cur);

// The dictionary layout (code 0): the entries, read in place, and the row
// indices, each checked against the entry count and summed against the
// ceiling; their bytes are taken from the budget.
struct DictionaryBody {
  std::vector<Bytes> entries;
  std::vector<uint64_t> indices;
  uint64_t total = 0;  // value bytes of all rows
};
Result<DictionaryBody> read_dictionary_body(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx);
inline constexpr size_t kCopySlack = 16;
// The entries back to back with kCopySlack spare bytes after them (so that
// a short entry can be copied as one 16-byte move), and
// where each starts (entry_at has one more element than entries).
struct PackedEntries {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> at;
};
PackedEntries pack_entries(std::span<const Bytes> entries);

// The front-coded layout (code 13): the decompressed stream, checked row by
// row, and every row's end (ends[0] = 0, then one per row).
inline constexpr size_t kFrontSlack = 16;
struct FrontCodedBody {
  std::vector<uint8_t> stream;  // with kFrontSlack spare bytes after the stream's length
  size_t stream_len = 0;
  std::vector<int32_t> ends;
  uint64_t total = 0;
};
Result<FrontCodedBody> read_front_coded_body(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx);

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

// An Arrow buffer of `size` bytes, not zeroed.
Result<std::shared_ptr<arrow::Buffer>> allocate(uint64_t size);

}  // namespace zeth::string_compressor
