// Buffers without a column tree: the admitted blocks become one column.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include <arrow/type_fwd.h>

#include "zeth/atlas/atlas.h"
#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::reader {

// Decodes the admitted entries (footer indices, footer order, not empty) as
// one non-nullable column named `column_name` of the first admitted entry's
// dtype; the dtypes of the other entries are not looked at.
Result<std::shared_ptr<arrow::RecordBatch>> decode_flat(Bytes buffer, std::span<const BlockMeta> blocks,
                                                        std::span<const size_t> admitted,
                                                        std::string_view column_name);

}  // namespace zeth::reader
