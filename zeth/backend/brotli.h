// Brotli (RFC 7932) through libbrotlienc/libbrotlidec. Errors are the
// library's text or ours for limits and truncation; callers prefix them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zeth/byte_cursor.h"

namespace zeth::brotli {

template <class T>
using Outcome = std::expected<T, std::string>;

// One Brotli stream of `raw`, streaming encoder with the given quality and
// window (lgwin) and a 4,096-byte stream buffer.
Outcome<std::vector<uint8_t>> compress(Bytes raw, int quality, int lgwin);

// Decodes one whole stream, reading to its end with a 4,096-byte buffer.
// Fails once the output would pass `max_out` bytes, and when the input ends
// before the stream does ("unexpected end of stream").
Outcome<std::vector<uint8_t>> decompress(Bytes stream, size_t max_out);

// The first min(n, stream length) bytes the stream decodes to, decoding no
// further; fails as decompress does on what it reads.
Outcome<std::vector<uint8_t>> decompress_prefix(Bytes stream, size_t n);

}  // namespace zeth::brotli
