// The string codec's entry points under the name the writer uses.
#pragma once

#include "zeth/compressors/string/cross_column_group.h"
#include "zeth/compressors/string/dictionary_cache.h"
#include "zeth/compressors/string/string_decoder.h"
#include "zeth/compressors/string/string_encoder.h"

namespace zeth {
namespace strings = string_compressor;
}  // namespace zeth
