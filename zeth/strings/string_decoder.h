// Decoding String blocks (layouts in string_block.h) into rows or straight
// into Arrow arrays.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/dtype.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

// Ceilings on what one call may produce, over all chunks of a block, checked
// before anything is allocated for it. Independently of these, the rows of
// one unchunked block hold at most kMaxLeafBytes bytes.
struct DecodeLimits {
  uint64_t max_rows = std::numeric_limits<uint64_t>::max();
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max();
};

struct RowList {
  std::vector<std::string> rows;
  size_t end = 0;  // position just past the last byte the decoder read
};

// Every layout but the cross-column group.
Result<RowList> decompress(Bytes block, const DecodeLimits& limits = {});

// A Utf8 array (LargeUtf8 for dtype LargeUtf8) of the block's rows, without
// nulls and without a UTF-8 check. For a cross-column group block, mode 1
// picks the member with `column_id`, any other mode the first member.
Result<std::shared_ptr<arrow::Array>> decompress_to_arrow(Bytes block, DtypeTag dtype, uint16_t mode,
                                                          uint16_t column_id, const DecodeLimits& limits = {});

}  // namespace zeth::string_compressor
