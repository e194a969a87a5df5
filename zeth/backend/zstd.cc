#include "zeth/backend/zstd.h"

#include <memory>

#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>
#include <zstd.h>

#include <fmt/format.h>

namespace zeth::zstd {

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// One context of each kind per thread, reused by every call on that thread
// (pool threads live as long as the process).
ZSTD_CCtx* thread_cctx() {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
  ZSTD_CCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters);
  return ctx.get();
}
ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_and_parameters);
  return ctx.get();
}

std::string error_name(size_t code) { return ZSTD_getErrorName(code); }

constexpr size_t kMiB = size_t{1} << 20;

// Streams `frame` through `dctx` (which may hold a dictionary) into a
// buffer that grows as needed and never past `max_out`.
Outcome<std::vector<uint8_t>> stream_out(ZSTD_DCtx* dctx, Bytes frame, size_t initial, size_t max_out) {
  std::vector<uint8_t> out;
  out.resize(std::min(initial, max_out));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= max_out) {
        // Full at the limit: one more byte would be too many, unless the
        // frame has ended exactly here.
        uint8_t probe;
        ZSTD_outBuffer o{&probe, 1, 0};
        size_t ret = ZSTD_decompressStream(dctx, &o, &in);
        if (ZSTD_isError(ret)) return std::unexpected(error_name(ret));
        if (o.pos > 0) return std::unexpected(fmt::format("decompressed size exceeds {} bytes", max_out));
        if (ret == 0) break;
        if (in.pos == in.size) return std::unexpected(std::string("truncated frame"));
        continue;
      }
      size_t grow = std::max<size_t>(out.size(), 64 * 1024);
      out.resize(std::min(max_out, out.size() + grow));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    size_t ret = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(ret)) return std::unexpected(error_name(ret));
    produced = o.pos;
    if (ret == 0) break;  // frame complete
    if (in.pos == in.size && o.pos < o.size) return std::unexpected(std::string("truncated frame"));
  }
  out.resize(produced);
  return out;
}

}  // namespace

Outcome<std::vector<uint8_t>> compress_stream(Bytes raw, int level) {
  ZSTD_CCtx* cctx = thread_cctx();
  size_t r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(r)) return std::unexpected(error_name(r));
  std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
  ZSTD_inBuffer in{raw.data(), raw.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  for (;;) {
    size_t remaining = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
    if (ZSTD_isError(remaining)) return std::unexpected(error_name(remaining));
    if (remaining == 0) break;
    if (o.pos == o.size) {  // cannot happen with the bound, but never loop forever
      out.resize(out.size() * 2 + 64);
      o.dst = out.data();
      o.size = out.size();
    }
  }
  out.resize(o.pos);
  return out;
}

Outcome<std::vector<uint8_t>> decompress_stream(Bytes frame, size_t max_out) {
  // Start from the recorded size when there is a plausible one; otherwise grow.
  unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  size_t initial = 64 * 1024;
  if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR) {
    if (content > max_out) {
      return std::unexpected(fmt::format("decompressed size exceeds {} bytes", max_out));
    }
    // The header's size is only a hint: a few bytes may claim gigabytes.
    // Start from what the frame's bytes make plausible and grow from there.
    initial = static_cast<size_t>(std::min<unsigned long long>(content, 8ULL * frame.size() + kMiB));
  }
  return stream_out(thread_dctx(), frame, initial, max_out);
}

DictOutcome<std::vector<uint8_t>> compress_with_dict(Bytes raw, Bytes dict, int level) {
  ZSTD_CCtx* cctx = thread_cctx();
  size_t r = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_loadDictionary(cctx, dict.data(), dict.size());
  if (ZSTD_isError(r)) return std::unexpected(DictFailure{DictFailure::Stage::Load, error_name(r)});
  std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), raw.data(), raw.size());
  // Leave no dictionary behind on this thread's context.
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  if (ZSTD_isError(n)) return std::unexpected(DictFailure{DictFailure::Stage::Run, error_name(n)});
  out.resize(n);
  return out;
}

DictOutcome<std::vector<uint8_t>> decompress_with_dict(Bytes frame, Bytes dict, size_t max_out) {
  ZSTD_DCtx* dctx = thread_dctx();
  size_t r = ZSTD_DCtx_loadDictionary(dctx, dict.data(), dict.size());
  if (ZSTD_isError(r)) return std::unexpected(DictFailure{DictFailure::Stage::Load, error_name(r)});
  unsigned long long content = ZSTD_getFrameContentSize(frame.data(), frame.size());
  size_t capacity;
  if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR) {
    if (content > max_out) {
      ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
      return std::unexpected(DictFailure{DictFailure::Stage::Run,
                                         fmt::format("decompressed size exceeds {} bytes", max_out)});
    }
    capacity = static_cast<size_t>(content);
  } else {
    uint64_t guess = std::max<uint64_t>(512 * static_cast<uint64_t>(frame.size()), kMiB);
    capacity = static_cast<size_t>(std::min<uint64_t>(guess, max_out));
  }
  auto out = stream_out(dctx, frame, std::min<size_t>(capacity, 64 * kMiB), capacity);
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_and_parameters);
  if (!out) return std::unexpected(DictFailure{DictFailure::Stage::Run, out.error()});
  return std::move(*out);
}

std::optional<std::vector<uint8_t>> train_dictionary(Bytes samples, std::span<const size_t> sample_sizes,
                                                     size_t capacity) {
  if (sample_sizes.empty() || sample_sizes.size() > UINT32_MAX) return std::nullopt;
  std::vector<uint8_t> dict(capacity);
  size_t n = ZDICT_trainFromBuffer(dict.data(), dict.size(), samples.data(), sample_sizes.data(),
                                   static_cast<unsigned>(sample_sizes.size()));
  if (ZDICT_isError(n)) return std::nullopt;
  dict.resize(n);
  return dict;
}

}  // namespace zeth::zstd
