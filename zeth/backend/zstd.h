// zstd through libzstd, one compression and one decompression context per
// thread (reused across calls). Errors are the library's error name, or our
// own text for limits and truncation; callers prefix them with their step
// ("zstd decompress: {}").
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zeth/byte_cursor.h"

namespace zeth::zstd {

template <class T>
using Outcome = std::expected<T, std::string>;

// One frame by streaming compression at `level`, without a dictionary.
Outcome<std::vector<uint8_t>> compress_stream(Bytes raw, int level);

// Decompression of one whole frame. Fails when the output would pass
// `max_out` bytes ("decompressed size exceeds {} bytes"), and when the input
// ends before the frame does ("truncated frame"). Bytes after the frame are
// ignored.
Outcome<std::vector<uint8_t>> decompress_stream(Bytes frame, size_t max_out);

// The first min(n, content) bytes of the frame's content, decoding no
// further than the block that holds them. Fails as decompress_stream does on
// what it reads ("truncated frame" when the input ends first); the rest of
// the frame is not looked at.
Outcome<std::vector<uint8_t>> decompress_prefix(Bytes frame, size_t n);

// With a dictionary, the failure says whether loading the dictionary or the
// (de)compression itself failed; the message is the library's error name.
struct DictFailure {
  enum class Stage { Load, Run } stage;
  std::string message;
};
template <class T>
using DictOutcome = std::expected<T, DictFailure>;

// One-shot compression at `level` with `dict` loaded; output sized by the
// library's worst-case bound.
DictOutcome<std::vector<uint8_t>> compress_with_dict(Bytes raw, Bytes dict, int level);

// Decompression with `dict` loaded. The output is sized from the frame's
// recorded content size, or, when the frame records none, streamed into a
// buffer that grows with the output; in both cases never past `max_out`.
DictOutcome<std::vector<uint8_t>> decompress_with_dict(Bytes frame, Bytes dict, size_t max_out);

// The library's default trainer over concatenated samples; nullopt when
// training fails.
std::optional<std::vector<uint8_t>> train_dictionary(Bytes samples, std::span<const size_t> sample_sizes,
                                                     size_t capacity);

}  // namespace zeth::zstd
