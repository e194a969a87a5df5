/*
 * Wraps liblz4 block compression in a framing of a 4-byte raw length, read as little-endian,
 * followed by one LZ4 block. decompress_block, decompress_prefixed and decompress_prefix validate
 * the declared length before allocating any output, against the caller's limit and against 255
 * times the block size plus 64. They then decode with decode_into or liblz4's partial decoder, and
 * each requires the expected number of bytes to come out. decompress_prefixed_into lets a caller
 * allocate between the two steps and depends on prefixed_length having been called first.
 */
#include "zeth/backend/lz4.h"

#include <lz4.h>

#include <algorithm>

#include <fmt/format.h>

#include "zeth/byte_writer.h"

namespace zeth::lz4 {

namespace {

// A valid LZ4 block cannot expand by much more than 255 times: every 255
// output bytes of a match cost at least one length byte. A declared size
// beyond that is a lie and must not become an allocation.
constexpr uint64_t kMaxExpansion = 255;
// Added to the bound, so a 3-byte block may declare at most 255 * 3 + 64 = 829 bytes and an empty
// block 64.
constexpr uint64_t kExpansionSlack = 64;

}  // namespace

Result<std::vector<uint8_t>> compress_prefixed(Bytes raw) {
  // liblz4 takes int lengths, so larger input is refused as an internal error instead of being cut
  // down by the cast.
  if (raw.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    return fail(CoreError::internal(fmt::format("lz4 compress: input of {} bytes is too large", raw.size())));
  }
  const int src_len = static_cast<int>(raw.size());
  const int bound = LZ4_compressBound(src_len);
  // Sized for liblz4's worst case so compression has room for the whole block; the vector is
  // shrunk to the bytes written afterwards.
  std::vector<uint8_t> out(4 + static_cast<size_t>(bound));
  const uint32_t len32 = static_cast<uint32_t>(raw.size());
  std::memcpy(out.data(), &len32, 4);
  const int written = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                           reinterpret_cast<char*>(out.data() + 4), src_len, bound);
  if (written <= 0 && src_len > 0) return fail(CoreError::internal("lz4 compress: compression failed"));
  out.resize(4 + static_cast<size_t>(written));
  return out;
}

namespace {

// A declared length the block's bytes can stand for.
Status check_raw_length(Bytes block, size_t raw_len) {
  // Computed in 64 bits so the product cannot overflow. A 3-byte block declaring 0xFFFFFFFF is
  // refused here, before any allocation.
  const uint64_t limit = kMaxExpansion * static_cast<uint64_t>(block.size()) + kExpansionSlack;
  if (raw_len > limit) {
    return fail(CoreError::lz4(fmt::format(
        "declared size {} is more than a block of {} bytes can expand to", raw_len, block.size())));
  }
  // Both lengths are later cast to int for liblz4, so neither may exceed INT32_MAX.
  if (raw_len > static_cast<size_t>(INT32_MAX) || block.size() > static_cast<size_t>(INT32_MAX)) {
    return fail(CoreError::lz4(fmt::format("block of {} bytes is too large", raw_len)));
  }
  return {};
}

// Requires check_raw_length.
Status decode_into(Bytes block, std::span<uint8_t> out) {
  const size_t raw_len = out.size();
  if (block.empty()) {
    // liblz4 reads at least one token; an empty block decodes to nothing.
    if (raw_len == 0) return {};
    return fail(CoreError::lz4("expected another byte, found none"));
  }
  const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(block.size()), static_cast<int>(raw_len));
  if (got < 0) {
    return fail(CoreError::lz4(fmt::format(
        "malformed block: the compressed data is corrupt or does not fit the declared size of {} bytes",
        raw_len)));
  }
  // LZ4_decompress_safe returns the number of bytes it wrote, which is fewer than the capacity
  // when the block ends early. That case is rejected, so a successful result always has exactly
  // the declared length.
  if (static_cast<size_t>(got) != raw_len) {
    return fail(CoreError::lz4(
        fmt::format("decompressed size differs from the declared size, actual {}, expected {}", got, raw_len)));
  }
  return {};
}

}  // namespace

Result<std::vector<uint8_t>> decompress_block(Bytes block, size_t raw_len) {
  // The length is validated before the vector is created, so an impossible length never becomes an
  // allocation.
  ZETH_TRY(check_raw_length(block, raw_len));
  std::vector<uint8_t> out(raw_len);
  ZETH_TRY(decode_into(block, out));
  return out;
}

Result<std::vector<uint8_t>> decompress_prefixed(Bytes payload, size_t max_out) {
  // prefixed_length checks both the limit and the expansion bound, so raw_len can be allocated and
  // passed to decode_into.
  ZETH_ASSIGN_OR_RETURN(const uint32_t raw_len, prefixed_length(payload, max_out));
  std::vector<uint8_t> out(raw_len);
  ZETH_TRY(decode_into(payload.subspan(4), out));
  return out;
}

Result<uint32_t> prefixed_length(Bytes payload, size_t max_out) {
  // Fewer than 4 bytes cannot hold the length; for example, the first 3 bytes of a payload fail
  // here with this message.
  if (payload.size() < 4) return fail(CoreError::lz4("expected another byte, found none"));
  const uint32_t raw_len = load_u32_le(payload.data());
  // The caller's limit is checked before the expansion bound, so a declared size over max_out
  // reports that limit.
  if (raw_len > max_out) {
    return fail(CoreError::lz4(fmt::format("declared size {} exceeds the limit of {} bytes", raw_len, max_out)));
  }
  ZETH_TRY(check_raw_length(payload.subspan(4), raw_len));
  return raw_len;
}

Result<std::vector<uint8_t>> decompress_prefix(Bytes payload, size_t n, size_t max_out) {
  ZETH_ASSIGN_OR_RETURN(const uint32_t raw_len, prefixed_length(payload, max_out));
  const Bytes block = payload.subspan(4);
  std::vector<uint8_t> out(std::min<size_t>(n, raw_len));
  // When n or the declared length is 0, this returns without reading the block, so it succeeds
  // even if the block is malformed.
  if (out.empty()) return out;
  if (block.empty()) return fail(CoreError::lz4("expected another byte, found none"));
  // Stops once the target is out, writing nothing past it.
  const int got = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(block.data()),
                                              reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                                              static_cast<int>(out.size()), static_cast<int>(out.size()));
  // The partial decoder stops at out.size(); getting fewer bytes means the block ended before the
  // prefix was out.
  if (got < 0 || static_cast<size_t>(got) != out.size()) {
    return fail(CoreError::lz4(fmt::format(
        "malformed block: the compressed data is corrupt or does not fit the declared size of {} bytes",
        raw_len)));
  }
  return out;
}

Status decompress_prefixed_into(Bytes payload, std::span<uint8_t> out) {
  // Only the match with the length prefix is checked, not max_out or the expansion bound, so out
  // must come from prefixed_length on the same payload. A mismatch is a caller mistake, hence an
  // internal error.
  if (payload.size() < 4 || load_u32_le(payload.data()) != out.size()) {
    return fail(CoreError::internal("lz4: output not sized by prefixed_length"));
  }
  return decode_into(payload.subspan(4), out);
}

}  // namespace zeth::lz4
