// ALP block, little-endian (k = exception_count)
//   off      size          field
//   0        1             tag 9
//   1        1             secondary codec, always 0
//   2        4             count (u32)
//   6        1             exponent e: 0 to 9 for Float32 data, 0 to 18 for Float64
//   7        1             is_f32: 1 for Float32 data, 0 for Float64
//   8        4             exception_count (u32)
//   12       12*k          exceptions in index order: u32 index, then the value's
//                          double bit pattern (a Float32 value widened)
//   12+12k   4             mantissa_len (u32)
//   16+12k   mantissa_len  mantissa block: a DeltaDelta or BitSlab block with
//                          codec byte 0 holding `count` mantissas, each an i64
//                          as its 64-bit pattern (high half 0); 0 for an exception
// A value decodes as (double)m / 10^e, rounded to single precision for Float32
// data, unless an exception gives its bits. Values that do not come back
// bit for bit that way (NaN, infinities, -0.0, subnormals, too many digits)
// are exceptions.
// Written by compress(), read by decompress(), both below.
#include "zeth/codecs/alp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "zeth/byte_writer.h"
#include "zeth/codecs/alp_internal.h"
#include "zeth/codecs/classifier.h"
#include "zeth/codecs/bit_slab.h"
#include "zeth/codecs/delta_delta.h"
#include "zeth/codecs/block_reader.h"
#include "zeth/guard.h"

namespace zeth::alp {

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kExceptionSize = 12;
constexpr size_t kMinValues = 32;
constexpr size_t kSampleSize = 256;
constexpr double kMaxExceptionShare = 0.02;
constexpr double kTwoPow63 = 9223372036854775808.0;

// 10^0 .. 10^18, each exact in double precision (5^18 < 2^53).
constexpr std::array<double, 19> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                           1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

constexpr uint64_t kF64ExpMask = 0x7FF0000000000000ull;
constexpr uint32_t kF32ExpMask = 0x7F800000u;

// The mantissa of v at factor f, when (double)m / f gives v back bit for bit.
std::optional<int64_t> mantissa_of(double v, double f) {
  const double scaled = v * f;
  if (!(std::fabs(scaled) < kTwoPow63)) return std::nullopt;
  const int64_t m = round_half_away(scaled);
  if (std::bit_cast<uint64_t>(static_cast<double>(m) / f) != std::bit_cast<uint64_t>(v)) return std::nullopt;
  return m;
}

// The least exponent at which every finite sample value survives, if any
// sample value is finite.
std::optional<uint8_t> find_exponent(std::span<const double> sample, uint8_t max_exponent) {
  for (uint8_t e = 0; e <= max_exponent; ++e) {
    bool any_finite = false;
    bool all_survive = true;
    for (double v : sample) {
      if (!std::isfinite(v)) continue;
      any_finite = true;
      if (!mantissa_of(v, kPow10[e])) {
        all_survive = false;
        break;
      }
    }
    if (any_finite && all_survive) return e;
  }
  return std::nullopt;
}

struct Exception {
  uint32_t index;
  uint64_t bits;
};

std::vector<uint8_t> encode_mantissas(std::span<const uint64_t> mantissas) {
  const ValueStats stats = classify_values(mantissas);
  if (stats.strategy == BlockStrategy::DeltaDelta) {
    // Mantissas that cross zero can make second-order deltas too large for
    // DeltaDelta; BitSlab takes any values.
    if (auto block = delta::try_compress(mantissas)) return std::move(*block);
  }
  // A BitSlab verdict comes with the frame BitSlab would choose.
  if (stats.strategy == BlockStrategy::BitSlab) {
    return bit_slab::compress_with_frame(mantissas, stats.width, static_cast<uint64_t>(stats.base));
  }
  return bit_slab::compress(mantissas);
}

}  // namespace

double widen_f32(uint32_t bits) {
  if ((bits & kF32ExpMask) == kF32ExpMask && (bits & 0x007FFFFFu) != 0) {
    const uint64_t sign = static_cast<uint64_t>(bits >> 31) << 63;
    const uint64_t payload = static_cast<uint64_t>(bits & 0x007FFFFFu) << 29;
    return std::bit_cast<double>(sign | kF64ExpMask | payload);
  }
  return static_cast<double>(std::bit_cast<float>(bits));
}

uint32_t narrow_to_f32_bits(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  if ((bits & kF64ExpMask) == kF64ExpMask && (bits & 0x000FFFFFFFFFFFFFull) != 0) {
    const uint32_t sign = static_cast<uint32_t>(bits >> 63) << 31;
    uint32_t payload = static_cast<uint32_t>((bits & 0x000FFFFFFFFFFFFFull) >> 29);
    if (payload == 0) payload = 0x00400000u;  // quiet NaN rather than infinity
    return sign | kF32ExpMask | payload;
  }
  return std::bit_cast<uint32_t>(static_cast<float>(v));
}

namespace {

Result<std::optional<std::vector<uint8_t>>> compress_impl(std::span<const double> values, bool is_f32) {
  const size_t n = values.size();
  if (n < kMinValues) return std::nullopt;
  ZETH_RETURN_IF(n > UINT32_MAX, CoreError::internal(fmt::format("too many values for one block: {}", n)));
  const auto exponent = find_exponent(values.first(std::min(n, kSampleSize)), is_f32 ? kMaxExponentF32
                                                                                      : kMaxExponentF64);
  if (!exponent) return std::nullopt;
  const double f = kPow10[*exponent];

  std::vector<uint64_t> mantissas(n);
  std::vector<Exception> exceptions;
  for (size_t i = 0; i < n; ++i) {
    const double v = values[i];
    const auto m = std::isfinite(v) ? mantissa_of(v, f) : std::nullopt;
    if (m) {
      mantissas[i] = static_cast<uint64_t>(*m);
    } else {
      exceptions.push_back({static_cast<uint32_t>(i), std::bit_cast<uint64_t>(v)});
    }
  }
  if (static_cast<double>(exceptions.size()) / static_cast<double>(n) > kMaxExceptionShare) return std::nullopt;

  const std::vector<uint8_t> mantissa_block = encode_mantissas(mantissas);
  const double stored = static_cast<double>(mantissa_block.size() + kExceptionSize * exceptions.size() + 14);
  if (stored > 0.95 * 8 * static_cast<double>(n)) return std::nullopt;

  ByteWriter w(kHeaderSize + kExceptionSize * exceptions.size() + 4 + mantissa_block.size());
  w.u8(kTag);
  w.u8(0);
  w.u32(static_cast<uint32_t>(n));
  w.u8(*exponent);
  w.u8(is_f32 ? 1 : 0);
  w.u32(static_cast<uint32_t>(exceptions.size()));
  for (const Exception& e : exceptions) {
    w.u32(e.index);
    w.u64(e.bits);
  }
  w.u32(static_cast<uint32_t>(mantissa_block.size()));
  w.bytes(mantissa_block);
  return std::optional(std::move(w).finish());
}

// An exception as the decoder applies it: `seq` is its place in the block,
// which orders exceptions of one index (the last listed wins).
struct Patch {
  uint32_t index;
  uint32_t seq;
  uint64_t bits;  // the value's final bit pattern (narrowed for Float32 data)
};

bool before(const Patch& a, const Patch& b) { return a.index != b.index ? a.index < b.index : a.seq < b.seq; }

// Mantissas to value bit patterns, n at most 64, in place when `from` and
// `to` are the same memory. A mantissa within 2^51 of zero converts
// exactly by adding it to the pattern of 1.5 * 2^52 and subtracting that
// number again, which vectorises where the int64 -> double conversion does
// not; other groups take the plain conversion. Both give the same double.
template <class Word>
void mantissas_to_values(const uint64_t* from, Word* to, size_t n, double f, bool is_f32) {
  constexpr uint64_t kMagicBits = 0x4338000000000000ull;  // 1.5 * 2^52
  constexpr double kMagic = 6755399441055744.0;
  uint64_t outside = 0;
  for (size_t i = 0; i < n; ++i) outside |= (from[i] + (uint64_t{1} << 51)) >> 52;
  double q[64];
  if (outside == 0) {
    for (size_t i = 0; i < n; ++i) q[i] = (std::bit_cast<double>(from[i] + kMagicBits) - kMagic) / f;
  } else {
    for (size_t i = 0; i < n; ++i) q[i] = static_cast<double>(static_cast<int64_t>(from[i])) / f;
  }
  if (is_f32) {
    for (size_t i = 0; i < n; ++i) to[i] = std::bit_cast<uint32_t>(static_cast<float>(q[i]));
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = std::bit_cast<uint64_t>(q[i]);
  }
}

// Takes the mantissas from the nested block and hands the values on to
// `out` as they come, 64 at a time, with the exceptions in place. When
// `out` offers its memory the nested decoder writes the mantissas straight
// there and they are turned into values where they lie.
template <class Word>
class MantissaSink final : public ValueSink<uint64_t> {
 public:
  MantissaSink(ValueSink<Word>& out, uint32_t count, double f, bool is_f32, std::span<const Patch> patches)
      : out_(out), count_(count), f_(f), is_f32_(is_f32), patches_(patches) {}

  // How many mantissas the nested block holds; values reach `out` only
  // when that is the header's count.
  size_t decoded() const { return decoded_; }

  void begin(size_t n) override {
    decoded_ = n;
    if (n == count_) out_.begin(count_);
  }
  void put(std::span<const uint64_t> values) override {
    if (decoded_ != count_) return;
    for (size_t at = 0; at < values.size(); at += 64) {
      const size_t n = std::min<size_t>(64, values.size() - at);
      emit(values.data() + at, n);
    }
  }
  void fill(uint64_t value, size_t n) override {
    if (decoded_ != count_) return;
    uint64_t same[64];
    std::fill_n(same, std::min<size_t>(64, n), value);
    for (size_t at = 0; at < n; at += 64) emit(same, std::min<size_t>(64, n - at));
  }
  uint64_t* slots(size_t n) override {
    if (decoded_ != count_) return nullptr;
    if constexpr (std::is_same_v<Word, uint64_t>) {
      direct_ = out_.slots(n);
      if (direct_) return direct_;
    }
    return staged_;
  }
  void put_written(size_t n) override {
    if constexpr (std::is_same_v<Word, uint64_t>) {
      if (direct_) {
        // The mantissas already lie in the slots `out` offered.
        mantissas_to_values(direct_, direct_, n, f_, is_f32_);
        patch(direct_, n);
        pos_ += n;
        direct_ = nullptr;
        out_.put_written(n);
        return;
      }
    }
    emit(staged_, n);
  }

 private:
  void emit(const uint64_t* mantissas, size_t n) {
    Word values[64];
    mantissas_to_values(mantissas, values, n, f_, is_f32_);
    patch(values, n);
    pos_ += n;
    out_.put({values, n});
  }
  void patch(Word* values, size_t n) {
    while (next_ < patches_.size() && patches_[next_].index < pos_ + n) {
      values[patches_[next_].index - pos_] = patches_[next_].bits;
      ++next_;
    }
  }

  ValueSink<Word>& out_;
  const uint32_t count_;
  const double f_;
  const bool is_f32_;
  std::span<const Patch> patches_;
  size_t next_ = 0;
  size_t pos_ = 0;
  size_t decoded_ = 0;
  uint64_t* direct_ = nullptr;
  uint64_t staged_[64];
};

template <class Word>
Result<size_t> decompress_impl(Bytes block, size_t max_values, ValueSink<Word>& out) {
  if (block.empty() || block[0] != kTag) return fail(CoreError::invalid_file("not an ALP block"));
  ByteCursor cur(block);
  ZETH_TRY(cur.read_exact(kHeaderSize));
  const uint32_t count = load_u32_le(block.data() + 2);
  const uint8_t exponent = block[6];
  const uint8_t f32_flag = block[7];
  const uint32_t exception_count = load_u32_le(block.data() + 8);
  Bytes exceptions;
  uint32_t mantissa_len;
  Bytes mantissa_block;
  {
    ZETH_ASSIGN_OR_RETURN(exceptions, cur.read_exact(uint64_t{kExceptionSize} * exception_count));
  }
  {
    ZETH_ASSIGN_OR_RETURN(mantissa_len, cur.read_u32());
  }
  {
    ZETH_ASSIGN_OR_RETURN(mantissa_block, cur.take(mantissa_len));
  }
  ZETH_RETURN_IF(f32_flag > 1,
                 CoreError::invalid_file(fmt::format("ALP is_f32 flag {:#04x} is neither 0 nor 1", f32_flag)));
  const bool is_f32 = f32_flag == 1;
  ZETH_RETURN_IF(exponent > (is_f32 ? kMaxExponentF32 : kMaxExponentF64),
                 CoreError::invalid_file(fmt::format("ALP exponent {} out of range", exponent)));
  ZETH_RETURN_IF(count > max_values, too_many_values(count, max_values));
  // The encoder writes only these two; anything else (ALP itself above all)
  // would let crafted blocks nest without end.
  ZETH_RETURN_IF(
      !mantissa_block.empty() && mantissa_block[0] != kTagDeltaDelta && mantissa_block[0] != kTagBitSlab,
      CoreError::invalid_file(
          fmt::format("ALP mantissa block must be DeltaDelta or BitSlab, got tag {:#04x}", mantissa_block[0])));

  // The exceptions that land inside the block with their final bit patterns
  // (narrowed for Float32 data), in index order; for one index the last
  // listed wins, as when they are applied one by one.
  std::vector<Patch> patches;
  patches.reserve(exception_count);
  for (uint32_t k = 0; k < exception_count; ++k) {
    const uint8_t* rec = exceptions.data() + kExceptionSize * k;
    const uint32_t index = load_u32_le(rec);
    if (index >= count) continue;
    const uint64_t bits = load_u64_le(rec + 4);
    patches.push_back({index, k, is_f32 ? narrow_to_f32_bits(std::bit_cast<double>(bits)) : bits});
  }
  if (!std::is_sorted(patches.begin(), patches.end(), before)) std::sort(patches.begin(), patches.end(), before);

  // A longer mantissa block is a count mismatch, not a refusal of the
  // ceiling: let it produce what its bytes can hold (DeltaDelta and BitSlab
  // fields take at least one bit each, their decoders check that the stream
  // holds them all, and the sink drops mantissas of the wrong count). A
  // block under a secondary codec gets one value more than the header, to
  // keep the codec's output bounded.
  const size_t unwrapped_ceiling =
      mantissa_block.size() >= 2 && mantissa_block[1] == kCodecNone ? 8 * mantissa_block.size() + 2 : 0;
  MantissaSink<Word> sink(out, count, kPow10[exponent], is_f32, patches);
  ZETH_TRY(decode_block_into(mantissa_block, std::max(size_t{count} + 1, unwrapped_ceiling), sink));
  ZETH_RETURN_IF(sink.decoded() != count, CoreError::invalid_file(fmt::format(
                                              "ALP mantissa count {} != header {}", sink.decoded(), count)));
  return kHeaderSize + exceptions.size() + 4 + mantissa_len;
}

}  // namespace

Result<std::optional<std::vector<uint8_t>>> compress(std::span<const double> values, bool is_f32) {
  return guard([&] { return compress_impl(values, is_f32); });
}

template <class Word>
Result<size_t> decompress_into(Bytes block, size_t max_values, ValueSink<Word>& out) {
  return guard([&] { return decompress_impl<Word>(block, max_values, out); });
}

template <class Word>
Result<DecodedBlock<Word>> decompress(Bytes block, size_t max_values) {
  return decode_to_vector<Word>([&](ValueSink<Word>& out) { return decompress_into<Word>(block, max_values, out); });
}

template Result<DecodedBlock<u128>> decompress<u128>(Bytes, size_t);
template Result<DecodedBlock<uint64_t>> decompress<uint64_t>(Bytes, size_t);
template Result<size_t> decompress_into<u128>(Bytes, size_t, ValueSink<u128>&);
template Result<size_t> decompress_into<uint64_t>(Bytes, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::alp
