#include "zeth/writer/column_compression.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/decimal.h>
#include <fmt/format.h>

#include "zeth/codecs/classifier.h"
#include "zeth/codecs/alp.h"
#include "zeth/codecs/block_encoder.h"
#include "zeth/codecs/dictionary.h"
#include "zeth/strings/dictionary_cache.h"
#include "zeth/strings/string_encoder.h"
#include "zeth/writer/decimal_scale.h"
#include "zeth/parallel.h"

namespace zeth::writer {
namespace {

uint8_t profile_code(Profile p) { return static_cast<uint8_t>(p); }

bool is_string_type(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::BINARY ||
         id == arrow::Type::LARGE_BINARY;
}

// The strategy the type suggests under automatic choice (0: none).
uint16_t type_hint(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL: return static_cast<uint16_t>(BlockStrategy::Rle);
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16: return static_cast<uint16_t>(BlockStrategy::BitSlab);
    case arrow::Type::TIMESTAMP: return static_cast<uint16_t>(BlockStrategy::DeltaDelta);
    default: return 0;
  }
}

// The first min(n, 1024) words, compared as unsigned numbers, never decrease.
bool starts_in_order(std::span<const uint64_t> words) {
  const size_t n = std::min(words.size(), kTimestampOrderProbe);
  for (size_t i = 1; i < n; ++i) {
    if (words[i] < words[i - 1]) return false;
  }
  return true;
}

template <class T>
std::pair<T, T> unsigned_range(std::span<const T> words) {
  if (words.empty()) return {0, 0};
  T lo = words[0];
  T hi = words[0];
  for (T w : words) {
    lo = std::min(lo, w);
    hi = std::max(hi, w);
  }
  return {lo, hi};
}

// The footer fields every numeric segment's block carries: its value range,
// row count, CRC, column and type.
template <class T>
void describe_segment(EncodedBlock& block, std::span<const T> seg, uint16_t column_id, DtypeTag dtype_tag) {
  const auto [lo, hi] = unsigned_range(seg);
  block.z_min = lo;
  block.z_max = hi;
  block.row_count = static_cast<uint32_t>(seg.size());
  block.crc32 = payload_crc32(block.payload);
  block.column_id = column_id;
  block.dtype_tag = dtype_tag;
}

// Floats of a segment as doubles for ALP; Float32 values are widened by
// alp::widen_f32, which keeps every NaN payload bit.
std::vector<double> segment_doubles(std::span<const uint64_t> words, DtypeTag tag) {
  std::vector<double> out(words.size());
  if (tag == DtypeTag::Float64) {
    std::memcpy(out.data(), words.data(), words.size() * sizeof(uint64_t));
  } else {
    for (size_t i = 0; i < words.size(); ++i) {
      out[i] = alp::widen_f32(static_cast<uint32_t>(words[i]));
    }
  }
  return out;
}

// InvalidInput, naming the column, the row, the value as written and why
// scale 10 cannot hold it.
CoreError unstorable_decimal_error(std::string_view column, uint64_t row, const uint8_t* value, int32_t scale,
                                   RescaleFault fault) {
  const std::string text = arrow::Decimal128(value).ToString(scale);
  if (fault == RescaleFault::TooManyDigits) {
    return CoreError::invalid_input(fmt::format(
        "column '{}' row {} holds {}, which needs more than {} digits at scale {}; decimals are stored at scale "
        "{}, so this value cannot be written",
        column, row, text, kMaxDecimalDigits, kStoredDecimalScale, kStoredDecimalScale));
  }
  return CoreError::invalid_input(fmt::format(
      "column '{}' row {} holds {}, which has non-zero digits past the tenth decimal place; decimals are stored at "
      "scale {}, so round the column to {} places before writing",
      column, row, text, kStoredDecimalScale, kStoredDecimalScale));
}

// How every error of is_strategy_misfit ends: the one text that tells it.
constexpr std::string_view kStrategyMisfitTail =
    "more than strategy \"dict\" can hold; strategy \"auto\" chooses an encoding for each segment by itself";

// A forced Dictionary that met more distinct values in a segment than a
// dictionary block holds: the codec's error becomes one naming the column.
template <class T>
Result<T> name_dictionary_misfit(Result<T> r, uint16_t strategy, std::string_view column) {
  if (r || strategy != static_cast<uint16_t>(BlockStrategy::Dictionary) || r.error() != dict::too_many_entries()) {
    return r;
  }
  return fail(CoreError::internal(fmt::format("column '{}' has more than {} distinct values within {} rows, {}",
                                              column, dict::kMaxEntries, kFixedSegmentRows, kStrategyMisfitTail)));
}

// column_values, with a type it refuses named by the column that holds it.
Result<ColumnValues> named_column_values(const arrow::Array& array, uint16_t column_id, std::string_view column,
                                         TypePlace place) {
  if (!primitive_dtype_tag(*array.type())) return fail(unsupported_type_error(*array.type(), column, place));
  return column_values(array, column_id);
}

}  // namespace

std::optional<uint32_t> field_id_of(const VornWriter& settings, const std::string& name) {
  if (auto it = settings.field_ids.find(name); it != settings.field_ids.end()) return it->second;
  return std::nullopt;
}

Result<EncodedBlock> encode_segment(std::span<const uint64_t> words, const Segment& segment, DtypeTag dtype_tag,
                                    bool u64_only, Profile profile, uint16_t column_id) {
  ZETH_RETURN_IF(segment.start > segment.end || segment.end > words.size() ||
                     segment.end - segment.start > std::numeric_limits<uint32_t>::max(),
                 CoreError::internal(fmt::format("segment {}..{} outside its {} values", segment.start,
                                                 segment.end, words.size())));
  const auto seg = words.subspan(segment.start, segment.end - segment.start);
  EncodedBlock block;
  bool encoded = false;
  if (dtype_tag == DtypeTag::Float64 || dtype_tag == DtypeTag::Float32) {
    ZETH_ASSIGN_OR_RETURN(auto alp_block,
                          alp::compress(segment_doubles(seg, dtype_tag), dtype_tag == DtypeTag::Float32));
    if (alp_block) {
      block.payload = std::move(*alp_block);
      block.strategy = kOpaqueBlockStrategy;
      encoded = true;
    }
  }
  if (!encoded) {
    // The encoder reports what it wrote: DeltaDelta falls back to BitSlab
    // for fewer than two values, and the footer must say so.
    ZETH_ASSIGN_OR_RETURN(auto inner, encode_block_reporting(seg, segment.strategy, profile_code(profile)));
    block.payload = std::move(inner.bytes);
    block.strategy = static_cast<uint16_t>(inner.strategy);
  }
  describe_segment(block, seg, column_id, dtype_tag);
  block.u64_only = u64_only;
  return block;
}

Result<EncodedBlock> encode_decimal_segment(std::span<const u128> words, uint64_t start, uint64_t end,
                                            uint16_t strategy, Profile profile, uint16_t column_id) {
  ZETH_RETURN_IF(start > end || end > words.size() || end - start > std::numeric_limits<uint32_t>::max(),
                 CoreError::internal(fmt::format("segment {}..{} outside its {} values", start, end, words.size())));
  const auto seg = words.subspan(start, end - start);
  const BlockStrategy chosen =
      strategy != 0 ? static_cast<BlockStrategy>(strategy) : classify_values(seg).strategy;
  ZETH_ASSIGN_OR_RETURN(auto inner, encode_block_reporting(seg, chosen, profile_code(profile)));
  EncodedBlock block;
  block.payload = std::move(inner.bytes);
  block.strategy = static_cast<uint16_t>(inner.strategy);
  describe_segment(block, seg, column_id, DtypeTag::Decimal128);
  return block;
}

Result<std::vector<EncodedBlock>> compress_decimal_column(const arrow::Array& array, uint16_t column_id,
                                                          uint16_t strategy, Profile profile,
                                                          std::string_view column) {
  ZETH_RETURN_IF(array.type_id() != arrow::Type::DECIMAL128, CoreError::internal("Decimal128 downcast failed"));
  const auto& decimals = static_cast<const arrow::Decimal128Array&>(array);
  // No validity is stored: a null would come back as whatever its slot holds.
  ZETH_TRY(refuse_nulls(array, column));
  const auto n = static_cast<uint64_t>(decimals.length());
  if (n == 0) return std::vector<EncodedBlock>{};
  const int32_t scale = static_cast<const arrow::Decimal128Type&>(*array.type()).scale();
  const DecimalRescale rescale(scale);
  const uint8_t* raw = decimals.raw_values();
  // Arrow's own buffers are aligned for 128-bit words and are read in place;
  // foreign memory may not be, and is copied a segment at a time.
  const bool aligned = reinterpret_cast<uintptr_t>(raw) % alignof(u128) == 0;
  const size_t segments = (n + kFixedSegmentRows - 1) / kFixedSegmentRows;
  return parallel::map<EncodedBlock>(segments, [&](size_t s) -> Result<EncodedBlock> {
    const uint64_t start = s * kFixedSegmentRows;
    const uint64_t end = std::min(n, start + kFixedSegmentRows);
    // The segment's words at scale 10: the Arrow buffer itself when it is
    // aligned and kept as it is, else `scratch` (left uninitialised: every
    // word is written before it is read).
    const size_t rows = end - start;
    std::unique_ptr<u128[]> scratch;
    std::span<const u128> in;
    if (aligned) {
      in = {reinterpret_cast<const u128*>(raw) + start, rows};
      if (!rescale.keeps_words()) scratch = std::make_unique_for_overwrite<u128[]>(rows);
    } else {
      scratch = std::make_unique_for_overwrite<u128[]>(rows);
      std::memcpy(scratch.get(), raw + start * sizeof(u128), rows * sizeof(u128));
      in = {scratch.get(), rows};
    }
    const std::span<u128> out = scratch ? std::span<u128>(scratch.get(), rows) : std::span<u128>();
    if (auto failure = rescale.apply(in, out)) {
      const uint64_t row = start + failure->index;
      return fail(unstorable_decimal_error(column, row, decimals.Value(static_cast<int64_t>(row)), scale,
                                           failure->fault));
    }
    const std::span<const u128> stored = scratch ? std::span<const u128>(out) : in;
    return encode_decimal_segment(stored, 0, stored.size(), strategy, profile, column_id);
  });
}

Result<std::vector<EncodedBlock>> compress_words(const ColumnValues& values, uint16_t strategy, bool u64_only,
                                                 Profile profile) {
  const auto words = values.words();
  const std::vector<Segment> segments = segment_values(words, strategy);
  return parallel::map<EncodedBlock>(segments.size(), [&](size_t s) {
    return encode_segment(words, segments[s], values.dtype_tag(), u64_only, profile, values.column_id());
  });
}

Result<EncodedBlock> string_block(std::vector<uint8_t> payload, const arrow::Array& array, DtypeTag dtype_tag,
                                  uint16_t column_id, std::string_view column) {
  ZETH_RETURN_IF(static_cast<uint64_t>(array.length()) > std::numeric_limits<uint32_t>::max(),
                 CoreError::invalid_input(fmt::format("column '{}' has {} rows; a block holds at most {}", column,
                                                      array.length(), std::numeric_limits<uint32_t>::max())));
  EncodedBlock block;
  block.payload = std::move(payload);
  block.z_min = kFullRangeMin;
  block.z_max = kFullRangeMax;
  block.row_count = static_cast<uint32_t>(array.length());
  block.crc32 = payload_crc32(block.payload);
  block.column_id = column_id;
  block.strategy = kOpaqueBlockStrategy;
  block.dtype_tag = dtype_tag;
  return block;
}

Result<CompressedColumn> compress_column(const arrow::RecordBatch& batch, size_t index, const VornWriter& settings,
                                         bool use_cache, const DictionaryCache::Map& cache_snapshot) {
  const auto& array = *batch.column(static_cast<int>(index));
  const std::string& name = batch.schema()->field(static_cast<int>(index))->name();
  const auto column_id = static_cast<uint16_t>(index);
  CompressedColumn out;
  out.column_index = index;
  out.descriptor = ColumnDescriptor{name, 0, {}, column_id, field_id_of(settings, name)};

  if (array.type_id() == arrow::Type::DECIMAL128) {
    ZETH_ASSIGN_OR_RETURN(out.blocks, name_dictionary_misfit(compress_decimal_column(array, column_id, settings.strategy,
                                                                                     settings.profile, name),
                                                             settings.strategy, name));
    out.descriptor.dtype_tag = static_cast<uint8_t>(DtypeTag::Decimal128);
    return out;
  }

  if (is_string_type(array.type_id())) {
    const DtypeTag tag = leaf_dtype_tag(*array.type());
    out.descriptor.dtype_tag = static_cast<uint8_t>(tag);
    std::vector<uint8_t> payload;
    auto cached = use_cache ? cache_snapshot.find(name) : cache_snapshot.end();
    if (cached != cache_snapshot.end()) {
      ZETH_ASSIGN_OR_RETURN(payload, string_compressor::compress_with_cached_dictionary(array, cached->second));
    } else {
      ZETH_ASSIGN_OR_RETURN(payload, string_compressor::compress_string_array(array, profile_code(settings.profile)));
      // The block just made does not use the new dictionary; later calls do.
      if (use_cache) {
        if (auto dict = string_compressor::train_cached_dictionary(array)) out.new_dictionary.emplace(name, std::move(*dict));
      }
    }
    ZETH_ASSIGN_OR_RETURN(auto block, string_block(std::move(payload), array, tag, column_id, name));
    out.blocks.push_back(std::move(block));
    return out;
  }

  ZETH_ASSIGN_OR_RETURN(ColumnValues values, named_column_values(array, column_id, name, TypePlace::TopLevel));
  // A lone column may drop its nulls: no other column's rows disagree.
  if (batch.num_columns() > 1) ZETH_TRY(refuse_nulls(array, name));
  out.descriptor.dtype_tag = static_cast<uint8_t>(values.dtype_tag());
  uint16_t strategy = settings.strategy;
  if (strategy == 0) {
    strategy = type_hint(*array.type());
    if (array.type_id() == arrow::Type::TIMESTAMP && !starts_in_order(values.words())) strategy = 0;
  }
  ZETH_ASSIGN_OR_RETURN(out.blocks, name_dictionary_misfit(compress_words(values, strategy, settings.u64_only,
                                                                          settings.profile),
                                                           settings.strategy, name));
  return out;
}

Result<std::pair<uint16_t, std::vector<EncodedBlock>>> compress_leaf_column(const Leaf& leaf,
                                                                            const VornWriter& settings) {
  const auto& array = *leaf.array;
  std::vector<EncodedBlock> blocks;
  if (is_string_type(array.type_id())) {
    ZETH_ASSIGN_OR_RETURN(auto payload, string_compressor::compress_string_array(array, profile_code(settings.profile)));
    ZETH_ASSIGN_OR_RETURN(auto block, string_block(std::move(payload), array, leaf.dtype_tag, leaf.column_id, leaf.path));
    blocks.push_back(std::move(block));
    return std::pair{leaf.column_id, std::move(blocks)};
  }
  // Decimals are rescaled and stored in fixed segments of their own, which
  // only a top-level column gets: a Decimal128 leaf is refused here too. (The
  // root of a LargeList column is a leaf as well; what it is advised does not
  // depend on the place.)
  ZETH_ASSIGN_OR_RETURN(ColumnValues values,
                        named_column_values(array, leaf.column_id, leaf.path, TypePlace::Nested));
  // Skipped nulls would leave this leaf shorter than its siblings.
  ZETH_TRY(refuse_nulls(array, leaf.path));
  const uint16_t strategy = settings.strategy != 0 ? settings.strategy : type_hint(*array.type());
  ZETH_ASSIGN_OR_RETURN(blocks, name_dictionary_misfit(compress_words(values, strategy, settings.u64_only,
                                                                      settings.profile),
                                                       settings.strategy, leaf.path));
  return std::pair{leaf.column_id, std::move(blocks)};
}

}  // namespace zeth::writer

namespace zeth {

bool is_strategy_misfit(const CoreError& e) {
  return e.kind() == ErrorKind::Internal && e.detail().ends_with(writer::kStrategyMisfitTail);
}

}  // namespace zeth
