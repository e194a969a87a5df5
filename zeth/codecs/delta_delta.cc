// DeltaDelta block, little-endian
//   off  size        field
//   0    1           tag 2
//   1    1           secondary codec, 0 in the inner block
//   2    4           count (u32), at least 2
//   6    16          first value (u64 low, u64 high)
//   22   16          first delta: second value - first, 128-bit two's complement
//   38   1           width of a field, 2 to 64
//   39   4           packed_len (u32)
//   43   packed_len  bit stream of count - 2 second-order deltas
//                    dd[i] = (v[i+2] - v[i+1]) - (v[i+1] - v[i]), each field
//                    sign-magnitude: bit width-1 set for negative, the
//                    magnitude in the low width-1 bits
// All arithmetic wraps modulo 2^128 (so also modulo 2^64 for the low halves).
// Invariants: every |dd| < 2^63, so it fits 63 magnitude bits; packed_len ==
// ceil((count - 2) * width / 8).
// Written by try_compress(), read by decompress(), both below.
#include "zeth/codecs/delta_delta.h"

#include <algorithm>

#include "zeth/bit_io/bit_stream.h"
#include "zeth/bit_io/unpack_internal.h"
#include "zeth/bit_io/value_bits.h"
#include "zeth/byte_writer.h"

namespace zeth::delta {

namespace {

constexpr u128 kMaxMagnitude = (u128{1} << 63) - 1;

u128 magnitude(u128 dd) { return static_cast<i128>(dd) < 0 ? u128{0} - dd : dd; }

template <class Word>
std::optional<std::vector<uint8_t>> try_compress_impl(std::span<const Word> values) {
  const size_t n = values.size();
  if (n < 2) return std::nullopt;
  // Differences in 128 bits: for 64-bit words they are exact, for 128-bit
  // words they wrap the way the decoder's sums do.
  const auto delta_at = [&](size_t i) { return static_cast<u128>(values[i + 1]) - values[i]; };
  u128 largest = 0;
  for (size_t i = 0; i + 2 < n; ++i) largest = std::max(largest, magnitude(delta_at(i + 1) - delta_at(i)));
  if (largest > kMaxMagnitude) return std::nullopt;
  const unsigned width = largest == 0 ? 2 : bit_io::bit_length(largest) + 1;

  ByteWriter w(kHeaderSize + bit_io::stream_bytes(n - 2, width));
  w.u8(kTag);
  w.u8(0);
  w.u32(static_cast<uint32_t>(n));
  w.u128v(values[0]);
  w.u128v(delta_at(0));
  w.u8(static_cast<uint8_t>(width));
  w.u32(static_cast<uint32_t>(bit_io::stream_bytes(n - 2, width)));
  std::vector<uint8_t> out = std::move(w).finish();
  bit_io::BitWriter bits(out, width, n - 2);
  const uint64_t sign = uint64_t{1} << (width - 1);
  for (size_t i = 0; i + 2 < n; ++i) {
    const u128 dd = delta_at(i + 1) - delta_at(i);
    const uint64_t mag = static_cast<uint64_t>(magnitude(dd));
    bits.put(static_cast<i128>(dd) < 0 ? (mag | sign) : mag);
  }
  bits.finish();
  return out;
}

template <class Word>
Result<std::vector<uint8_t>> compress_impl(std::span<const Word> values) {
  if (values.size() < 2) return fail(CoreError::internal("delta encoding requires \u22652 values"));
  auto block = try_compress_impl(values);
  if (!block) return fail(CoreError::internal("second-order delta exceeds 63 bits"));
  return std::move(*block);
}

// Rebuilds values from sign-magnitude fields and appends them:
// delta += dd, value += delta.
template <class Word>
struct DeltaSink {
  ValueSink<Word>& out;
  Word value;
  Word delta;
  uint64_t magnitude_mask;
  unsigned sign_shift;

  bool operator()(uint64_t* fields, size_t n) {
    Word wide[bit_io::kGroupFields];
    Word* values = bit_io::group_values(fields, wide);
    for (size_t i = 0; i < n; ++i) {
      const Word mag = static_cast<Word>(fields[i] & magnitude_mask);
      const Word negative = static_cast<Word>((fields[i] >> sign_shift) & 1);
      // (mag ^ -1) + 1 == -mag when negative; mag otherwise.
      delta += (mag ^ (Word{0} - negative)) + negative;
      value += delta;
      values[i] = value;
    }
    out.put({values, n});
    return true;
  }
};

}  // namespace

std::optional<std::vector<uint8_t>> try_compress(std::span<const u128> values) { return try_compress_impl(values); }
std::optional<std::vector<uint8_t>> try_compress(std::span<const uint64_t> values) {
  return try_compress_impl(values);
}
Result<std::vector<uint8_t>> compress(std::span<const u128> values) { return compress_impl(values); }
Result<std::vector<uint8_t>> compress(std::span<const uint64_t> values) { return compress_impl(values); }

template <class Word>
Result<size_t> decompress_into(Bytes block, size_t max_values, ValueSink<Word>& out) {
  if (block.empty() || block[0] != kTag) return fail(CoreError::invalid_file("not a Delta block"));
  ByteCursor cur(block);
  ZETH_TRY(cur.read_exact(kHeaderSize));
  const uint32_t count = load_u32_le(block.data() + 2);
  const u128 first = load_u128_le(block.data() + 6);
  const u128 first_delta = load_u128_le(block.data() + 22);
  const uint8_t width = block[38];
  const uint32_t packed_len = load_u32_le(block.data() + 39);
  Bytes stream;
  {
    ZETH_ASSIGN_OR_RETURN(stream, cur.take(packed_len));
  }
  ZETH_RETURN_IF(width < 1 || width > 64, CoreError::unsupported_width(width));
  const uint64_t fields = count < 2 ? 0 : count - 2;
  // The encoder writes every field; reading absent ones as 0 would invent
  // values.
  const uint64_t stream_needed = bit_io::stream_bytes(fields, width);
  ZETH_RETURN_IF(stream_needed > packed_len,
                 CoreError::buffer_overflow(kHeaderSize + stream_needed, kHeaderSize + packed_len));
  ZETH_RETURN_IF(count > max_values, too_many_values(count, max_values));

  out.begin(count);
  if (count >= 1) out.fill(static_cast<Word>(first), 1);
  if (count >= 2) {
    const auto second = static_cast<Word>(first + first_delta);
    out.fill(second, 1);
    DeltaSink<Word> sink{out, second, static_cast<Word>(first_delta), bit_io::field_mask(width - 1), width - 1u};
    bit_io::unpack_fields(stream, width, fields, sink);
  }
  return kHeaderSize + packed_len;
}

template <class Word>
Result<DecodedBlock<Word>> decompress(Bytes block, size_t max_values) {
  return decode_to_vector<Word>([&](ValueSink<Word>& out) { return decompress_into<Word>(block, max_values, out); });
}

template Result<DecodedBlock<u128>> decompress<u128>(Bytes, size_t);
template Result<DecodedBlock<uint64_t>> decompress<uint64_t>(Bytes, size_t);
template Result<size_t> decompress_into<u128>(Bytes, size_t, ValueSink<u128>&);
template Result<size_t> decompress_into<uint64_t>(Bytes, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::delta
