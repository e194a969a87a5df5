// Arbitrary bytes as a String block: both decoders and the group decoder
// return rows or an error, never crash, read outside the bytes or allocate
// past the limits. When the row decoder and the Arrow decoder both accept a
// block, they give the same rows; the rows counted from the block's headers
// are the rows of every decoder that accepts it.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <arrow/array.h>

#include "zeth/strings/cross_column_group.h"
#include "zeth/strings/string_decoder.h"
#include "zeth/strings/string_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeth::string_compressor;
  const zeth::Bytes block(data, size);
  // Small ceilings: a few bytes can legitimately stand for millions of rows.
  const DecodeLimits limits{1 << 20, 32 << 20};
  auto rows = decompress(block, limits);
  auto array = decompress_to_arrow(block, zeth::DtypeTag::Utf8, 1, 0, limits);
  auto group = decompress_cross_column_group(block, zeth::DtypeTag::LargeUtf8, limits);
  if (rows && rows->end > size) std::abort();
  auto counted = [&](std::optional<uint16_t> member, uint64_t n) {
    const auto got = block_rows(block, member);
    if (!got || *got != n) std::abort();
  };
  if (rows) counted(std::nullopt, rows->rows.size());
  if (group) {
    for (const auto& m : *group) {
      if (!m.array || !m.array->Validate().ok()) std::abort();
    }
    // The buffer reader keeps the last member of an id.
    for (auto m = group->rbegin(); m != group->rend(); ++m) {
      if (m->column_id != 0) continue;
      counted(0, static_cast<uint64_t>(m->array->length()));
      break;
    }
  }
  if (array && block[1] != 14) counted(0, static_cast<uint64_t>((*array)->length()));
  if (!array) return 0;
  const auto& a = static_cast<const arrow::StringArray&>(**array);
  if (!a.Validate().ok() || a.null_count() != 0) std::abort();
  // A group block reads as zero rows by its header in the row decoder.
  if (!rows || block[1] == 14) return 0;
  if (rows->rows.size() != static_cast<size_t>(a.length())) std::abort();
  for (int64_t i = 0; i < a.length(); ++i) {
    if (a.GetView(i) != std::string_view(rows->rows[i])) std::abort();
  }
  return 0;
}
