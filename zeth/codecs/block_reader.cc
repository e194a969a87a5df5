// Reads what encode_block (block_encoder.cc) and the ALP encoder
// write: the two-byte block header, the secondary codec, and a dispatch on the
// tag to the codec that owns the inner block's layout.
#include "zeth/codecs/block_reader.h"

#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zeth/backend/brotli.h"
#include "zeth/backend/lz4.h"
#include "zeth/backend/zstd.h"
#include "zeth/codecs/alp.h"
#include "zeth/codecs/bit_slab.h"
#include "zeth/codecs/delta_delta.h"
#include "zeth/codecs/dictionary.h"
#include "zeth/codecs/lz4_values.h"
#include "zeth/codecs/rle.h"
#include "zeth/guard.h"

namespace zeth {

namespace {

// Stored header of a wrapped block: tag, codec byte, u32 payload_len.
constexpr size_t kWrappedHeader = 6;
// inner_size_limit allows 64 fixed bytes plus 40 bytes per value.
constexpr size_t kBytesPerValue = 40;
constexpr size_t kFixedBytes = 64;

template <class Word>
Result<size_t> decode_inner(Bytes inner, size_t max_values, ValueSink<Word>& out) {
  // Checked first because the dispatch reads inner[0]; byte 1 is never read here.
  if (inner.empty()) return fail(CoreError::invalid_file("block too short"));
  switch (inner[0]) {
    case kTagRle: return rle::decompress_into<Word>(inner, max_values, out);
    case kTagDeltaDelta: return delta::decompress_into<Word>(inner, max_values, out);
    case kTagDictionary: return dict::decompress_into<Word>(inner, max_values, out);
    case kTagBitSlab: return bit_slab::decompress_into<Word>(inner, max_values, out);
    case kTagLz4: return lz4_values::decompress_into<Word>(inner, max_values, out);
    case kTagAlp: return alp::decompress_into<Word>(inner, max_values, out);
    case kTagString:
      return fail(CoreError::invalid_file(
          "string block (TAG 0x06) must be decompressed via string_compressor::decompress"));
    default: break;
  }
  // {:#04x} prints the tag as two hex digits with a prefix, e.g. 0x07.
  return fail(CoreError::invalid_file(fmt::format("unknown block tag: {:#04x}", inner[0])));
}

// Only reached with codecs 1 to 3, since split_stored_block returns earlier for 0 and refuses
// anything above 3.
const char* too_short_text(uint8_t codec) {
  switch (codec) {
    case kCodecLz4: return "LZ4 block too short";
    case kCodecZstd: return "Zstd block too short";
    default: return "Brotli block too short";
  }
}

template <class Word>
Result<size_t> decode_stored(Bytes block, size_t max_values, ValueSink<Word>& out) {
  ZETH_ASSIGN_OR_RETURN(const StoredBlock stored, split_stored_block(block));
  // With no secondary codec the whole buffer goes to the inner decoder, whose return value (the
  // bytes it read) becomes the stored length.
  if (stored.codec == kCodecNone) return decode_inner<Word>(block, max_values, out);
  std::vector<uint8_t> body;
  {
    // The decompressed body lacks the tag and codec bytes that the limit includes, hence the minus
    // 2; e.g. max_values 1000 allows 40062 bytes.
    ZETH_ASSIGN_OR_RETURN(body, undo_secondary_codec(stored.codec, stored.bytes, inner_size_limit(max_values) - 2));
  }
  // The inner block is the tag, a zero codec byte, then the body.
  body.insert(body.begin(), {block[0], kCodecNone});
  // The inner decoder's count is of the decompressed bytes; what is consumed from the stored data
  // is header plus payload.
  ZETH_TRY(decode_inner<Word>(body, max_values, out));
  // e.g. a 20-byte payload gives 26.
  return kWrappedHeader + stored.bytes.size();
}

}  // namespace

Result<StoredBlock> split_stored_block(Bytes block) {
  if (block.size() < 2) return fail(CoreError::invalid_file("block too short"));
  const uint8_t codec = block[1];
  // Checked before the length test, so {6, 9} reports the unknown codec rather than a short block.
  if (codec > kCodecBrotli) {
    return fail(CoreError::invalid_file(fmt::format("unknown secondary codec: {:#04x}", codec)));
  }
  // Codec 0 returns the whole buffer, since an inner block carries its own length.
  if (codec == kCodecNone) return StoredBlock{codec, block};
  if (block.size() < kWrappedHeader) return fail(CoreError::invalid_file(too_short_text(codec)));
  ByteCursor cur(block);
  ZETH_TRY(cur.skip(2));
  ZETH_ASSIGN_OR_RETURN(const uint32_t payload_len, cur.read_u32());
  // A payload_len that runs past the end fails here as BufferOverflow before any decompression.
  ZETH_ASSIGN_OR_RETURN(const Bytes payload, cur.take(payload_len));
  return StoredBlock{codec, payload};
}

Result<std::vector<uint8_t>> undo_secondary_codec(uint8_t codec, Bytes payload, size_t limit,
                                                  std::optional<size_t> prefix) {
  // zstd and Brotli failures carry the library's text.
  const auto library = [](std::string_view name, auto body) -> Result<std::vector<uint8_t>> {
    if (!body) return fail(CoreError::internal(fmt::format("{} decompress: {}", name, body.error())));
    return std::move(*body);
  };
  switch (codec) {
    case kCodecLz4:
      // LZ4 errors from the back end pass through with their own Lz4 kind.
      return prefix ? lz4::decompress_prefix(payload, *prefix, limit) : lz4::decompress_prefixed(payload, limit);
    case kCodecZstd:
      return library("zstd", prefix ? zstd::decompress_prefix(payload, *prefix) : zstd::decompress_stream(payload, limit));
    case kCodecBrotli:
      return library("brotli",
                     prefix ? brotli::decompress_prefix(payload, *prefix) : brotli::decompress(payload, limit));
    default: return fail(CoreError::invalid_file(fmt::format("unknown secondary codec: {:#04x}", codec)));
  }
}

size_t inner_size_limit(size_t max_values) {
  constexpr size_t kMax = std::numeric_limits<size_t>::max();
  // Guards the multiplication: when 64 + 40 × max_values would overflow, SIZE_MAX is returned
  // instead. For 1000 values the limit is 64 + 40000 = 40064.
  if (max_values > (kMax - kFixedBytes) / kBytesPerValue) return kMax;
  return kFixedBytes + kBytesPerValue * max_values;
}

Result<DecodedBlock<u128>> decode_block(Bytes block, size_t max_values) {
  // decode_to_vector collects what the sink receives, together with the consumed length.
  return decode_to_vector<u128>([&](ValueSink<u128>& out) { return decode_block_into(block, max_values, out); });
}

Result<DecodedBlock<uint64_t>> decode_block_u64(Bytes block, size_t max_values) {
  return decode_to_vector<uint64_t>([&](ValueSink<uint64_t>& out) { return decode_block_into(block, max_values, out); });
}

Result<size_t> decode_block_into(Bytes block, size_t max_values, ValueSink<u128>& out) {
  // guard wraps the decode, the same way encode_block_reporting wraps encoding.
  return guard([&] { return decode_stored<u128>(block, max_values, out); });
}

Result<size_t> decode_block_into(Bytes block, size_t max_values, ValueSink<uint64_t>& out) {
  return guard([&] { return decode_stored<uint64_t>(block, max_values, out); });
}

Result<DecodedBlock<u128>> decode_inner_block(Bytes inner, size_t max_values) {
  // Skips the stored header entirely: no secondary codec is undone and byte 1 is not checked.
  return guard([&] {
    return decode_to_vector<u128>([&](ValueSink<u128>& out) { return decode_inner<u128>(inner, max_values, out); });
  });
}

Result<DecodedBlock<uint64_t>> decode_inner_block_u64(Bytes inner, size_t max_values) {
  return guard([&] {
    return decode_to_vector<uint64_t>(
        [&](ValueSink<uint64_t>& out) { return decode_inner<uint64_t>(inner, max_values, out); });
  });
}

}  // namespace zeth
