#include "zeth/backend/zstd.h"

#include <memory>

#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

namespace zeth::zstd {

namespace {

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
struct CDictFree {
  void operator()(ZSTD_CDict* d) const { ZSTD_freeCDict(d); }
};
struct DDictFree {
  void operator()(ZSTD_DDict* d) const { ZSTD_freeDDict(d); }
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

// The first frame of `frame`, or the library's error when it is cut short.
Outcome<Bytes> first_frame(Bytes frame) {
  size_t n = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
  if (ZSTD_isError(n)) {
    if (ZSTD_getErrorCode(n) == ZSTD_error_srcSize_wrong) return std::unexpected(std::string("truncated frame"));
    return std::unexpected(error_name(n));
  }
  return frame.first(n);
}

// The most a frame of `frame_size` bytes can hold: every block takes at
// least 4 bytes (a 3-byte header and one byte of a run) and yields at most
// 128 KiB. A content size past that is a lie of the header, refused before
// anything is allocated for it.
bool content_plausible(unsigned long long content, size_t frame_size) {
  return content / (128 * 1024) <= frame_size / 4;
}

// One-shot decompression of a whole frame into exactly `capacity` bytes at
// most. One-shot decoding keeps no buffers between calls, so the outcome
// (and the error text) depends on the input alone.
Outcome<std::vector<uint8_t>> decompress_into(ZSTD_DCtx* dctx, Bytes frame, size_t capacity) {
  std::vector<uint8_t> out(capacity);
  size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return std::unexpected(error_name(n));
  out.resize(n);
  return out;
}

// A frame that records no content size: stream it through a fresh context
// (with `ddict` loaded, when given) into a buffer that grows up to `max_out`.
Outcome<std::vector<uint8_t>> decompress_unsized(Bytes frame, size_t max_out, const ZSTD_DDict* ddict = nullptr) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(std::string("out of memory"));
  if (ddict) {
    const size_t r = ZSTD_DCtx_refDDict(dctx.get(), ddict);
    if (ZSTD_isError(r)) return std::unexpected(error_name(r));
  }
  std::vector<uint8_t> out(std::min<size_t>(max_out, 64 * 1024));
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t produced = 0;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= max_out) {
        return std::unexpected(fmt::format("decompressed size exceeds {} bytes", max_out));
      }
      out.resize(std::min(max_out, out.size() * 2));
    }
    ZSTD_outBuffer o{out.data(), out.size(), produced};
    size_t ret = ZSTD_decompressStream(dctx.get(), &o, &in);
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
  auto whole = first_frame(frame);
  if (!whole) return std::unexpected(whole.error());
  unsigned long long content = ZSTD_getFrameContentSize(whole->data(), whole->size());
  if (content == ZSTD_CONTENTSIZE_ERROR) return std::unexpected(std::string("Unknown frame descriptor"));
  if (content == ZSTD_CONTENTSIZE_UNKNOWN) return decompress_unsized(*whole, max_out);
  if (content > max_out) return std::unexpected(fmt::format("decompressed size exceeds {} bytes", max_out));
  if (!content_plausible(content, whole->size())) {
    return std::unexpected(fmt::format("frame of {} bytes declares {} bytes of content", whole->size(), content));
  }
  return decompress_into(thread_dctx(), *whole, static_cast<size_t>(content));
}

Outcome<std::vector<uint8_t>> decompress_prefix(Bytes frame, size_t n) {
  ZSTD_DCtx* dctx = thread_dctx();
  std::vector<uint8_t> out(n);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  while (o.pos < o.size) {
    const size_t in_before = in.pos;
    const size_t out_before = o.pos;
    const size_t ret = ZSTD_decompressStream(dctx, &o, &in);
    if (ZSTD_isError(ret)) return std::unexpected(error_name(ret));
    if (ret == 0) break;  // the frame ended first
    if (o.pos < o.size && (in.pos == in.size || (in.pos == in_before && o.pos == out_before))) {
      return std::unexpected(std::string("truncated frame"));
    }
  }
  out.resize(o.pos);
  return out;
}

DictOutcome<std::vector<uint8_t>> compress_with_dict(Bytes raw, Bytes dict, int level) {
  // Digest the dictionary up front, so that a dictionary the library cannot
  // use is reported as such and not as a failure of the compression.
  std::unique_ptr<ZSTD_CDict, CDictFree> cdict(ZSTD_createCDict(dict.data(), dict.size(), level));
  if (!cdict) {
    return std::unexpected(DictFailure{DictFailure::Stage::Load, ZSTD_getErrorString(ZSTD_error_dictionary_corrupted)});
  }
  std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
  size_t n = ZSTD_compress_usingCDict(thread_cctx(), out.data(), out.size(), raw.data(), raw.size(), cdict.get());
  if (ZSTD_isError(n)) return std::unexpected(DictFailure{DictFailure::Stage::Run, error_name(n)});
  out.resize(n);
  return out;
}

DictOutcome<std::vector<uint8_t>> decompress_with_dict(Bytes frame, Bytes dict, size_t max_out) {
  auto run_error = [](std::string m) { return std::unexpected(DictFailure{DictFailure::Stage::Run, std::move(m)}); };
  auto whole = first_frame(frame);
  if (!whole) return run_error(whole.error());
  unsigned long long content = ZSTD_getFrameContentSize(whole->data(), whole->size());
  const bool sized = content != ZSTD_CONTENTSIZE_UNKNOWN && content != ZSTD_CONTENTSIZE_ERROR;
  if (sized) {
    if (content > max_out) return run_error(fmt::format("decompressed size exceeds {} bytes", max_out));
    if (!content_plausible(content, whole->size())) {
      return run_error(fmt::format("frame of {} bytes declares {} bytes of content", whole->size(), content));
    }
  }
  std::unique_ptr<ZSTD_DDict, DDictFree> ddict(ZSTD_createDDict(dict.data(), dict.size()));
  if (!ddict) {
    return std::unexpected(DictFailure{DictFailure::Stage::Load, ZSTD_getErrorString(ZSTD_error_dictionary_corrupted)});
  }
  if (!sized) {
    // No recorded size to trust or to size a buffer by: streamed, growing
    // with what the frame really holds, up to max_out.
    auto out = decompress_unsized(*whole, max_out, ddict.get());
    if (!out) return run_error(out.error());
    return std::move(*out);
  }
  const auto capacity = static_cast<size_t>(content);
  std::vector<uint8_t> out(capacity);
  size_t n = ZSTD_decompress_usingDDict(thread_dctx(), out.data(), out.size(), whole->data(), whole->size(),
                                        ddict.get());
  if (ZSTD_isError(n)) return run_error(error_name(n));
  out.resize(n);
  return out;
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
