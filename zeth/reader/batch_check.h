// The last gate of every batch the reader returns.
//
// The Arrow library builds record batches, lists and maps without looking at
// their contents, and a consumer such as pyarrow trusts what it is handed:
// a list offset past its child is an out-of-bounds read there. So before a
// batch leaves the reader, every column is checked against the batch and
// its field, down to the leaves.
#pragma once

#include <arrow/type_fwd.h>

#include "zeth/error.h"

namespace zeth::reader {

// Checks that every column has the batch's row count and its field's type,
// and, recursively, that every array's buffers hold its values, that list,
// map, string and binary offsets start at or above 0, never decrease and
// stay within their child or value bytes, and that struct children are long
// enough. String contents are not validated as UTF-8: they come back byte
// for byte as stored. Failures are Arrow errors of code "Invalid".
//
// Offsets that a string decoder checked as it wrote them (CheckedOffsets)
// are taken at the decoder's word unless `mode` asks for every offset to be
// walked, as the fuzz targets do to check the decoders themselves.
enum class OffsetCheck { TrustDecoders, WalkAll };
Status check_batch(const arrow::RecordBatch& batch, OffsetCheck mode = OffsetCheck::TrustDecoders);

}  // namespace zeth::reader
