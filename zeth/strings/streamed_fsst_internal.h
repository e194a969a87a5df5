// FSST rows whose code bytes are one LZ4 block, decoded as a stream
// (streamed_fsst.cc): the calling thread reads the LZ4 block a stretch at a
// time while the pool sizes and writes every piece of rows whose code bytes
// are already out. A column stored as one such block then decodes in about
// the time of its LZ4 block, not of its LZ4 block and then its rows.
//
// The fast path's rules hold (sized_leaf_internal.h): the same rows as the
// reference decoders, the same budget, and any flaw ends the attempt so
// that the reference decoders decide the error.
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"
#include "zeth/strings/string_decoder_internal.h"

namespace zeth::string_compressor {

// Whether decode_sized streams `block`: an unchunked FSST block with LZ4
// code bytes, of rows enough for more than one piece, decoded by more than
// one worker.
bool streams_fsst(Bytes block);

// The Utf8 (End int32_t) or LargeUtf8 (int64_t) array of such a block.
template <class End>
Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst(Bytes block, const DecodeContext& ctx);

}  // namespace zeth::string_compressor
