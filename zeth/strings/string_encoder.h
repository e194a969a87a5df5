// Encoding string and binary columns as String blocks (layouts in
// string_block.h): the chooser that picks a layout from samples of the rows,
// and the column entry the writer calls.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/strings/fsst/fsst.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

// Back-end codec bytes (the writer's profile codes): 2 selects zstd, 3
// Brotli, any other value LZ4. The same byte is the profile of every integer
// stream's blocks, except in the layouts with a zstd dictionary (always 2).
inline constexpr uint8_t kCodecZstd = 2;
inline constexpr uint8_t kCodecBrotli = 3;

// One String block of the array's rows: Utf8, LargeUtf8, Binary and
// LargeBinary arrays (sliced ones too), a null row stored as the bytes its
// offsets span. Other types: Internal "string_compressor: unsupported {}",
// the type named as arrow_type_name does ("Int32").
Result<std::vector<uint8_t>> compress_string_array(const arrow::Array& array, uint8_t codec);

// One String block of `rows`, in the layout the chooser picks.
Result<std::vector<uint8_t>> compress_strings(std::span<const std::string_view> rows, uint8_t codec);

// The rows of a string or binary array as views into its value buffer.
Result<std::vector<std::string_view>> array_rows(const arrow::Array& array);

// An integer stream of `values`: automatic segments, each an integer block
// with `codec` as its profile.
Result<std::vector<uint8_t>> encode_u64_stream(std::span<const uint64_t> values, uint8_t codec);

// The table bytes of the FSST table piece, without its u16 length: the
// symbol count, then per symbol its length and the symbol as a u64.
std::vector<uint8_t> serialize_fsst_table(const fsst::SymbolTable& table);

}  // namespace zeth::string_compressor
