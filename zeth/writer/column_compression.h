// One column's blocks: numeric columns as segments of value words (integer
// or ALP blocks), Decimal128 columns as fixed 65,536-row segments of 128-bit
// words at scale 10, string and binary columns as one block of the string codec, and the
// leaves of a nested column.
//
// Every block carries the CRC-32 of its payload, its value range (words
// compared as unsigned numbers; strings 0 to all ones), its row count and
// the strategy actually written (an ALP or string block records 5).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/writer/vorn_writer.h"
#include "zeth/writer/column_values.h"
#include "zeth/writer/encoded_block.h"
#include "zeth/writer/nested_flattening.h"
#include "zeth/error.h"
#include "zeth/codecs/segmenter.h"

namespace zeth::writer {

inline constexpr uint64_t kFixedSegmentRows = 65536;
// Timestamps are tried with DeltaDelta when their first words never decrease.
inline constexpr size_t kTimestampOrderProbe = 1024;

// Rows start to end (exclusive) of `words` as one block: Float64 and Float32
// segments try ALP first; everything else, and what ALP declines, goes to
// the block encoder with the segment's strategy.
Result<EncodedBlock> encode_segment(std::span<const uint64_t> words, const Segment& segment, DtypeTag dtype_tag,
                                    bool u64_only, Profile profile, uint16_t column_id);

// Rows start to end of `words` (already at scale 10) with `strategy`, or
// with the classifier's choice when it is 0.
Result<EncodedBlock> encode_decimal_segment(std::span<const u128> words, uint64_t start, uint64_t end,
                                            uint16_t strategy, Profile profile, uint16_t column_id);

// Every value rescaled to scale 10 (see decimal_scale.h), in 65,536-row
// segments; each segment is rescaled inside its own task. A column with
// nulls, or with a value scale 10 cannot hold exactly, is refused with a
// message naming `column`.
Result<std::vector<EncodedBlock>> compress_decimal_column(const arrow::Array& array, uint16_t column_id,
                                                          uint16_t strategy, Profile profile,
                                                          std::string_view column);

// segment_values with `strategy` (0: automatic), then every segment encoded
// on the pool, in order.
Result<std::vector<EncodedBlock>> compress_words(const ColumnValues& values, uint16_t strategy, bool u64_only,
                                                 Profile profile);

// One top-level column that is not nested. `use_cache` and `cache_snapshot`
// decide whether a string column uses or trains a cached dictionary.
Result<CompressedColumn> compress_column(const arrow::RecordBatch& batch, size_t index, const VornWriter& settings,
                                         bool use_cache, const DictionaryCache::Map& cache_snapshot);

// One leaf of a nested column: (its column id, its blocks). String leaves
// never use the dictionary cache; timestamps take DeltaDelta untested.
Result<std::pair<uint16_t, std::vector<EncodedBlock>>> compress_leaf_column(const Leaf& leaf,
                                                                            const VornWriter& settings);

// The field id stamped on the top-level column `name`, if any.
std::optional<uint32_t> field_id_of(const VornWriter& settings, const std::string& name);

// One string-codec block covering all rows of `array`.
Result<EncodedBlock> string_block(std::vector<uint8_t> payload, const arrow::Array& array, DtypeTag dtype_tag,
                                  uint16_t column_id, std::string_view column);

}  // namespace zeth::writer
