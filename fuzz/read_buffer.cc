// Arbitrary bytes as a whole buffer through the reader: an error, or a batch
// that passes the batch check and Arrow's own structural validation; never a
// crash or a read outside the bytes. The rows counted from the blocks'
// headers, when they can be, are the rows of every batch the whole buffer
// decodes to, and its schema is the one read from the footer alone.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "zeth/atlas/atlas.h"
#include "zeth/reader/batch_check.h"
#include "zeth/reader/vorn_reader.h"
#include "zeth/reader/buffer_rows.h"

namespace {

// Stored values may expand without bound by design (a run, or a slab of
// zero-width values, declares thousands of values in a few bytes), so the
// target keeps to buffers whose footer declares few rows; the reader uses
// each entry's row count as the ceiling of its block.
constexpr uint64_t kMaxDeclaredRows = 1 << 20;

void check(const zeth::Result<std::shared_ptr<arrow::RecordBatch>>& batch) {
  if (!batch) return;
  if (!zeth::reader::check_batch(**batch, zeth::reader::OffsetCheck::WalkAll)) std::abort();
  if (!(*batch)->Validate().ok()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zeth::Bytes buffer(data, size);
  auto atlas = zeth::read_atlas(buffer);
  if (atlas) {
    uint64_t rows = 0;
    for (const auto& m : atlas->blocks) rows += m.row_count;
    if (rows > kMaxDeclaredRows) return 0;
  }
  const auto whole = zeth::decompress_buffer(buffer, zeth::Predicate::none(), zeth::kDefaultColumnName);
  check(whole);
  const auto rows = zeth::reader::buffer_row_count(buffer);
  if (whole && rows && static_cast<uint64_t>((*whole)->num_rows()) != *rows) std::abort();
  if (atlas && !atlas->schema.empty()) {
    const std::vector<std::string> names = {atlas->schema.back().name};
    check(zeth::decompress_buffer_columns(buffer, zeth::Predicate::greater_than("x", 0), "v", names));
  }
  // With a column tree, a whole read has exactly the schema the footer gives.
  const auto schema = zeth::read_buffer_schema(buffer);
  if (whole && schema && atlas && zeth::has_column_tree(*atlas) && !(*whole)->schema()->Equals(**schema)) std::abort();
  return 0;
}
