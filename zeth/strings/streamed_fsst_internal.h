// FSST rows whose code bytes are LZ4 blocks, decoded as a stream
// (streamed_fsst.cc): each leaf's LZ4 block is read a stretch at a time
// while the pool measures and writes every piece of rows whose code bytes
// are already out. A column stored as one such block then decodes in about
// the time of its LZ4 block, not of its LZ4 block and then its rows; a
// column of several such chunks keeps every worker busy from the start.
//
// The fast path's rules hold (sized_leaf_internal.h): the same rows as the
// reference decoders, the same budget, and any flaw ends the attempt so
// that the reference decoders decide the error.
#pragma once

#include <memory>

#include <arrow/type_fwd.h>

#include "zeth/error.h"
#include "zeth/strings/sized_leaf_internal.h"
#include "zeth/strings/string_decoder_internal.h"

namespace zeth::string_compressor {

// Whether assemble streams `leaves`: every one FSST rows with unread LZ4
// code bytes, rows enough for more than one piece, and more than one worker.
bool streams_fsst(const Leaves& leaves);

// The Utf8 (End int32_t) or LargeUtf8 (int64_t) array of such leaves, in
// order.
template <class End>
Result<std::shared_ptr<arrow::Array>> decode_streamed_fsst(const Leaves& leaves, const DecodeContext& ctx);

}  // namespace zeth::string_compressor
