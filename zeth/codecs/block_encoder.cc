// Stored block with a secondary codec, little-endian
//   off  size         field
//   0    1            tag of the inner block
//   1    1            secondary codec: 1 LZ4, 2 zstd (3 Brotli is only read)
//   2    4            payload_len (u32)
//   6    payload_len  the inner block from byte 2 on, compressed: for LZ4 a
//                     u32 raw length and one LZ4 block; for zstd one frame
// Without a secondary codec (byte 1 = 0) the stored block is the inner block.
// A codec is tried only for inner blocks of 64 bytes or more and kept only
// when it saves more than its 6-byte header.
// Written by encode_block() here, read by decode_block() (block_reader.cc).
#include "zeth/codecs/block_encoder.h"

#include <fmt/format.h>

#include "zeth/backend/lz4.h"
#include "zeth/backend/zstd.h"
#include "zeth/byte_writer.h"
#include "zeth/codecs/bit_slab.h"
#include "zeth/codecs/delta_delta.h"
#include "zeth/codecs/dictionary.h"
#include "zeth/codecs/lz4_values.h"
#include "zeth/codecs/rle.h"
#include "zeth/guard.h"

namespace zeth {

namespace {

constexpr size_t kMinWrapped = 64;
constexpr size_t kWrappedHeader = 6;
constexpr int kZstdLevel = 3;

template <class Word>
Result<EncodedInner> encode_inner(std::span<const Word> values, BlockStrategy strategy) {
  switch (strategy) {
    case BlockStrategy::Rle: return EncodedInner{rle::compress(values), strategy};
    case BlockStrategy::DeltaDelta: {
      auto block = delta::try_compress(values);
      if (block) return EncodedInner{std::move(*block), strategy};
      return EncodedInner{bit_slab::compress(values), BlockStrategy::BitSlab};
    }
    case BlockStrategy::Dictionary: {
      ZETH_ASSIGN_OR_RETURN(auto block, dict::compress(values));
      return EncodedInner{std::move(block), strategy};
    }
    case BlockStrategy::BitSlab: return EncodedInner{bit_slab::compress(values), strategy};
    case BlockStrategy::SimdLz4: {
      ZETH_ASSIGN_OR_RETURN(auto block, lz4_values::compress(values));
      return EncodedInner{std::move(block), strategy};
    }
    case BlockStrategy::Auto: break;
  }
  return fail(CoreError::internal(fmt::format("unknown block strategy: {}", static_cast<uint16_t>(strategy))));
}

// The payload of the profile's secondary codec for `body` (the inner block
// from byte 2 on). Requires profile Balanced, Archive or Brotli.
Result<std::vector<uint8_t>> secondary_payload(Bytes body, uint8_t profile) {
  switch (profile) {
    case kProfileBalanced: return lz4::compress_prefixed(body);
    case kProfileArchive:
    case kProfileBrotli: {
      auto payload = zstd::compress_stream(body, kZstdLevel);
      if (!payload) {
        const char* step = profile == kProfileArchive ? "zstd compress" : "zstd (brotli-profile) compress";
        return fail(CoreError::internal(fmt::format("{}: {}", step, payload.error())));
      }
      return std::move(*payload);
    }
    default: break;
  }
  return fail(CoreError::internal(fmt::format("unknown profile: {}", profile)));
}

uint8_t codec_byte(uint8_t profile) { return profile == kProfileBalanced ? 1 : 2; }

template <class Word>
Result<EncodedInner> encode_impl(std::span<const Word> values, BlockStrategy strategy, uint8_t profile) {
  // Block headers count values in 32 bits; segments hold at most 65,536.
  ZETH_RETURN_IF(values.size() > UINT32_MAX,
                 CoreError::internal(fmt::format("too many values for one block: {}", values.size())));
  ZETH_ASSIGN_OR_RETURN(EncodedInner inner, encode_inner(values, strategy));
  // An unknown profile is an error even for blocks too small to wrap.
  ZETH_RETURN_IF(profile > kProfileBrotli, CoreError::internal(fmt::format("unknown profile: {}", profile)));
  if (profile == kProfileSpeed || inner.bytes.size() < kMinWrapped) return inner;
  ZETH_ASSIGN_OR_RETURN(const std::vector<uint8_t> payload,
                        secondary_payload(Bytes(inner.bytes).subspan(2), profile));
  if (payload.size() + kWrappedHeader >= inner.bytes.size()) return inner;
  ByteWriter w(kWrappedHeader + payload.size());
  w.u8(inner.bytes[0]);
  w.u8(codec_byte(profile));
  w.u32(static_cast<uint32_t>(payload.size()));
  w.bytes(payload);
  return EncodedInner{std::move(w).finish(), inner.strategy};
}

}  // namespace

Result<EncodedInner> encode_block_reporting(std::span<const u128> values, BlockStrategy strategy,
                                            uint8_t profile) {
  return guard([&] { return encode_impl(values, strategy, profile); });
}

Result<EncodedInner> encode_block_reporting(std::span<const uint64_t> values, BlockStrategy strategy,
                                            uint8_t profile) {
  return guard([&] { return encode_impl(values, strategy, profile); });
}

Result<std::vector<uint8_t>> encode_block(std::span<const u128> values, BlockStrategy strategy, uint8_t profile) {
  ZETH_ASSIGN_OR_RETURN(EncodedInner e, encode_block_reporting(values, strategy, profile));
  return std::move(e.bytes);
}

Result<std::vector<uint8_t>> encode_block(std::span<const uint64_t> values, BlockStrategy strategy,
                                          uint8_t profile) {
  ZETH_ASSIGN_OR_RETURN(EncodedInner e, encode_block_reporting(values, strategy, profile));
  return std::move(e.bytes);
}

}  // namespace zeth
