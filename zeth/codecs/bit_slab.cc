// BitSlab block, little-endian
//   off        size        field
//   0          1           tag 4
//   1          1           secondary codec, 0 in the inner block
//   2          1           width of a field, 1 to 64
//   3          4           count (u32)
//   7          16          base: the least value (u64 low, u64 high)
//   23         4           packed_len (u32)
//   27         packed_len  bit stream of `count` fields: value - base, or the
//                          escape field (all `width` bits set) for an outlier
//   27+packed  4 + 16*k    outlier map (bit_io/frame_of_reference.h)
// Invariants: packed_len == ceil(count * width / 8); the map holds exactly
// one record per escape field.
// Written by compress(), read by decompress(), both below.
#include "zeth/codecs/bit_slab.h"

#include "zeth/bit_io/bit_stream.h"
#include "zeth/bit_io/frame_of_reference.h"
#include "zeth/byte_writer.h"

namespace zeth::bit_slab {

namespace {

template <class Word>
std::vector<uint8_t> compress_impl(std::span<const Word> values, uint8_t width, Word base) {
  ByteWriter w(kHeaderSize + bit_io::stream_bytes(values.size(), width) + 4 + 16);
  w.u8(kTag);
  w.u8(0);
  w.u8(width);
  w.u32(static_cast<uint32_t>(values.size()));
  w.u128v(base);
  w.u32(static_cast<uint32_t>(bit_io::stream_bytes(values.size(), width)));
  std::vector<uint8_t> out = std::move(w).finish();
  std::vector<u128> outliers;
  bit_io::pack_into(out, values, width, base, outliers);
  bit_io::append_outlier_map(out, outliers);
  return out;
}

}  // namespace

std::vector<uint8_t> compress(std::span<const u128> values) {
  const bit_io::WidthChoice c = bit_io::choose_width(values);
  return compress_impl(values, c.width, c.base);
}

std::vector<uint8_t> compress(std::span<const uint64_t> values) {
  const bit_io::WidthChoice c = bit_io::choose_width(values);
  return compress_impl(values, c.width, static_cast<uint64_t>(c.base));
}

std::vector<uint8_t> compress_with_frame(std::span<const uint64_t> values, uint8_t width, uint64_t base) {
  return compress_impl(values, width, base);
}

template <class Word>
Result<size_t> decompress_into(Bytes block, size_t max_values, ValueSink<Word>& out) {
  if (block.empty() || block[0] != kTag) return fail(CoreError::invalid_file("not a BitSlab block"));
  ByteCursor cur(block);
  ZETH_TRY(cur.read_exact(kHeaderSize));
  const uint8_t width = block[2];
  const uint32_t count = load_u32_le(block.data() + 3);
  const u128 base = load_u128_le(block.data() + 7);
  const uint32_t packed_len = load_u32_le(block.data() + 23);
  Bytes stream;
  {
    ZETH_ASSIGN_OR_RETURN(stream, cur.take(packed_len));
  }
  ZETH_RETURN_IF(width < 1 || width > 64, CoreError::unsupported_width(width));
  // The encoder always writes every field; a count beyond the stream would
  // silently lose values.
  const uint64_t stream_needed = bit_io::stream_bytes(count, width);
  ZETH_RETURN_IF(stream_needed > packed_len,
                 CoreError::buffer_overflow(kHeaderSize + stream_needed, kHeaderSize + packed_len));
  ZETH_RETURN_IF(count > max_values, too_many_values(count, max_values));

  const Bytes outlier_map = cur.rest();
  ZETH_TRY(bit_io::unpack_with_outliers_into<Word>(stream, outlier_map, width, base, count, out));
  // Records the stream did not need must still be there: the block's length
  // counts all of them.
  const uint32_t outlier_count = load_u32_le(outlier_map.data());
  const uint64_t consumed = uint64_t{kHeaderSize} + packed_len + 4 + uint64_t{16} * outlier_count;
  ZETH_RETURN_IF(consumed > block.size(), CoreError::buffer_overflow(consumed, block.size()));
  return static_cast<size_t>(consumed);
}

template <class Word>
Result<DecodedBlock<Word>> decompress(Bytes block, size_t max_values) {
  return decode_to_vector<Word>([&](ValueSink<Word>& out) { return decompress_into<Word>(block, max_values, out); });
}

template Result<DecodedBlock<u128>> decompress<u128>(Bytes, size_t);
template Result<DecodedBlock<uint64_t>> decompress<uint64_t>(Bytes, size_t);
template Result<size_t> decompress_into<u128>(Bytes, size_t, ValueSink<u128>&);
template Result<size_t> decompress_into<uint64_t>(Bytes, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::bit_slab
