// ALP: floating-point values that are short decimals, stored as integer
// mantissas m with v = m / 10^e for one exponent e per block (tag 9).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/codecs/decoded_block.h"
#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth::alp {

inline constexpr uint8_t kTag = 9;
inline constexpr uint8_t kMaxExponentF64 = 18;
inline constexpr uint8_t kMaxExponentF32 = 9;

// Float32 values travel as doubles. A hardware conversion would quiet a
// signalling NaN; these keep every NaN payload bit for bit (a single NaN's
// 23 mantissa bits become the top of the double's 52).
double widen_f32(uint32_t bits);
// The inverse for doubles made by widen_f32; other doubles round to the
// nearest single, and a NaN whose payload would vanish stays a quiet NaN.
uint32_t narrow_to_f32_bits(double v);

// Values as doubles (Float32 ones widened with widen_f32), `is_f32` for a
// Float32 column. nullopt when the values do not suit ALP (fewer than 32, no
// exponent fits the first 256, more than 2% exceptions, or no saving); the
// caller then stores them with encode_block. Fails only with an inner
// encoder's error.
Result<std::optional<std::vector<uint8_t>>> compress(std::span<const double> values, bool is_f32);

// Decodes a block from its tag on into IEEE bit patterns: a double's in the
// 64 low bits, or a single's in the 32 low bits for Float32 data.
template <class Word>
Result<DecodedBlock<Word>> decompress(Bytes block, size_t max_values);
// The same values into `out`; returns the block's length.
template <class Word>
Result<size_t> decompress_into(Bytes block, size_t max_values, ValueSink<Word>& out);

extern template Result<DecodedBlock<u128>> decompress<u128>(Bytes, size_t);
extern template Result<DecodedBlock<uint64_t>> decompress<uint64_t>(Bytes, size_t);
extern template Result<size_t> decompress_into<u128>(Bytes, size_t, ValueSink<u128>&);
extern template Result<size_t> decompress_into<uint64_t>(Bytes, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::alp
