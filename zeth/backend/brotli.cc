/*
 * Brotli encoding and decoding of whole in-memory buffers, each call creating its own encoder or
 * decoder instance, which a unique_ptr deleter destroys on every return path. compress feeds the
 * input in 4,096-byte slices and collects output through a 4,096-byte stack buffer. decompress
 * drains the decoder through a buffer of the same size while enforcing a byte limit.
 * decompress_prefix decodes straight into an output of the requested size and stops once it is
 * full. No state is shared between calls.
 */
#include "zeth/backend/brotli.h"

#include <memory>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <fmt/format.h>

namespace zeth::brotli {

namespace {

// Size of the stack buffers in compress and decompress; at most this many output bytes are
// appended to the result per library call.
constexpr size_t kStreamBuffer = 4096;

struct EncoderFree {
  void operator()(BrotliEncoderState* s) const { BrotliEncoderDestroyInstance(s); }
};
struct DecoderFree {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

Outcome<std::vector<uint8_t>> compress(Bytes raw, int quality, int lgwin) {
  std::unique_ptr<BrotliEncoderState, EncoderFree> enc(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!enc) return std::unexpected(std::string("cannot create encoder"));
  // Out-of-range quality or lgwin makes BrotliEncoderSetParameter return false, giving "invalid
  // encoder parameter"; the size hint is clamped to UINT32_MAX because the parameter is 32-bit.
  if (!BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_QUALITY, static_cast<uint32_t>(quality)) ||
      !BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_LGWIN, static_cast<uint32_t>(lgwin)) ||
      !BrotliEncoderSetParameter(enc.get(), BROTLI_PARAM_SIZE_HINT,
                                 static_cast<uint32_t>(std::min<size_t>(raw.size(), UINT32_MAX)))) {
    return std::unexpected(std::string("invalid encoder parameter"));
  }
  std::vector<uint8_t> out;
  out.reserve(raw.size() / 2 + 64);
  size_t avail_in = raw.size();
  const uint8_t* next_in = raw.data();
  uint8_t buf[kStreamBuffer];
  for (;;) {
    // Feed at most one stream buffer at a time, then finish.
    size_t feed = std::min(avail_in, kStreamBuffer);
    size_t feed_left = feed;
    // FINISH is chosen once the rest fits in one slice, and since avail_in only shrinks it stays
    // chosen. For example, 10,000 bytes go as 4,096 and 4,096 with PROCESS, then 1,808 with
    // FINISH, then FINISH with nothing left until the encoder reports it is finished. Empty input
    // gets FINISH on the first call.
    const BrotliEncoderOperation op = avail_in == feed ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    size_t avail_out = sizeof(buf);
    uint8_t* next_out = buf;
    if (!BrotliEncoderCompressStream(enc.get(), op, &feed_left, &next_in, &avail_out, &next_out, nullptr)) {
      return std::unexpected(std::string("compression failed"));
    }
    // feed_left is the part the encoder did not take; next_in was advanced only past the consumed
    // bytes, so the next iteration offers the rest again.
    avail_in -= feed - feed_left;
    out.insert(out.end(), buf, next_out);
    if (op == BROTLI_OPERATION_FINISH && BrotliEncoderIsFinished(enc.get())) break;
  }
  return out;
}

Outcome<std::vector<uint8_t>> decompress(Bytes stream, size_t max_out) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> dec(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!dec) return std::unexpected(std::string("cannot create decoder"));
  std::vector<uint8_t> out;
  size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  uint8_t buf[kStreamBuffer];
  for (;;) {
    size_t avail_out = sizeof(buf);
    uint8_t* next_out = buf;
    BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    size_t got = static_cast<size_t>(next_out - buf);
    // The limit is checked before appending, so out never passes max_out and the subtraction
    // cannot wrap. With max_out 1000, a first call producing 4,096 bytes fails at once.
    if (got > max_out - out.size()) {
      return std::unexpected(fmt::format("decompressed size exceeds {} bytes", max_out));
    }
    out.insert(out.end(), buf, next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS: return out;
      // The buffer filled; loop again with a fresh one.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      // All input was handed over at the start, so a request for more means the stream was cut
      // short.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return std::unexpected(std::string("unexpected end of stream"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get()))));
    }
  }
}

Outcome<std::vector<uint8_t>> decompress_prefix(Bytes stream, size_t n) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> dec(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!dec) return std::unexpected(std::string("cannot create decoder"));
  // Allocates n bytes up front and lets the decoder write into them directly; an n of 0 returns an
  // empty result without decoding.
  std::vector<uint8_t> out(n);
  size_t avail_in = stream.size();
  const uint8_t* next_in = stream.data();
  size_t avail_out = out.size();
  uint8_t* next_out = out.data();
  while (avail_out > 0) {
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;  // the prefix is out
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("unexpected end of stream"));
    return std::unexpected(std::string(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec.get()))));
  }
  // A stream that ends before n bytes leaves avail_out bytes unused; trimming them makes the
  // result the shorter whole output.
  out.resize(out.size() - avail_out);
  return out;
}

}  // namespace zeth::brotli
