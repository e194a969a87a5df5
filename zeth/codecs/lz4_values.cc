// LZ4 block, little-endian
//   off  size         field
//   0    1            tag 5
//   1    1            secondary codec, 0 in the inner block
//   2    4            count (u32)
//   6    4            raw length, 16 * count (written for readers' information; not read)
//   10   4            payload_len (u32)
//   14   payload_len  payload: u32 length of the raw bytes, then one LZ4 block
//                     (LZ4 block format) of the raw bytes: the values back to
//                     back, 16 bytes each (u64 low, u64 high)
// Invariants: the raw bytes hold at least 16 * count bytes; any beyond are
// ignored.
// Written by compress(), read by decompress(), both below.
#include "zeth/codecs/lz4_values.h"

#include <limits>

#include "zeth/backend/lz4.h"
#include "zeth/byte_writer.h"

namespace zeth::lz4_values {

namespace {

constexpr size_t kRecord = 16;

template <class Word>
Result<std::vector<uint8_t>> compress_impl(std::span<const Word> values) {
  ByteWriter raw(kRecord * values.size());
  for (Word v : values) raw.u128v(v);
  const std::vector<uint8_t> records = std::move(raw).finish();
  std::vector<uint8_t> payload;
  {
    ZETH_ASSIGN_OR_RETURN(payload, lz4::compress_prefixed(records));
  }
  ByteWriter w(kHeaderSize + payload.size());
  w.u8(kTag);
  w.u8(0);
  w.u32(static_cast<uint32_t>(values.size()));
  w.u32(static_cast<uint32_t>(records.size()));
  w.u32(static_cast<uint32_t>(payload.size()));
  w.bytes(payload);
  return std::move(w).finish();
}

}  // namespace

Result<std::vector<uint8_t>> compress(std::span<const u128> values) { return compress_impl(values); }
Result<std::vector<uint8_t>> compress(std::span<const uint64_t> values) { return compress_impl(values); }

template <class Word>
Result<size_t> decompress_into(Bytes block, size_t max_values, ValueSink<Word>& out) {
  if (block.empty() || block[0] != kTag) return fail(CoreError::invalid_file("not an LZ4 block"));
  ByteCursor cur(block);
  ZETH_TRY(cur.read_exact(kHeaderSize));
  const uint32_t count = load_u32_le(block.data() + 2);
  const uint32_t payload_len = load_u32_le(block.data() + 10);
  Bytes payload;
  {
    ZETH_ASSIGN_OR_RETURN(payload, cur.take(payload_len));
  }
  ZETH_RETURN_IF(count > max_values, too_many_values(count, max_values));
  // Raw bytes past 16 * count are allowed, up to what the ceiling justifies.
  const size_t max_raw =
      max_values > std::numeric_limits<size_t>::max() / kRecord ? std::numeric_limits<size_t>::max()
                                                                : kRecord * max_values;
  std::vector<uint8_t> raw;
  {
    ZETH_ASSIGN_OR_RETURN(raw, lz4::decompress_prefixed(payload, max_raw));
  }
  const uint64_t needed = uint64_t{kRecord} * count;
  ZETH_RETURN_IF(raw.size() < needed, CoreError::buffer_overflow(needed, raw.size()));

  out.begin(count);
  Word group[64];
  for (size_t at = 0; at < count; at += 64) {
    const size_t n = std::min<size_t>(64, count - at);
    for (size_t i = 0; i < n; ++i) group[i] = static_cast<Word>(load_u128_le(raw.data() + kRecord * (at + i)));
    out.put({group, n});
  }
  return kHeaderSize + payload_len;
}

template <class Word>
Result<DecodedBlock<Word>> decompress(Bytes block, size_t max_values) {
  return decode_to_vector<Word>([&](ValueSink<Word>& out) { return decompress_into<Word>(block, max_values, out); });
}

template Result<DecodedBlock<u128>> decompress<u128>(Bytes, size_t);
template Result<DecodedBlock<uint64_t>> decompress<uint64_t>(Bytes, size_t);
template Result<size_t> decompress_into<u128>(Bytes, size_t, ValueSink<u128>&);
template Result<size_t> decompress_into<uint64_t>(Bytes, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::lz4_values
