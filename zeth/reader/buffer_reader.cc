// The buffer reader: footer, projection, predicate test, then the decode of
// the column tree (or of the admitted blocks of a buffer without one).
//
// Nothing is returned partially: a call gives one whole record batch, which
// has passed the batch check, or one error. The buffer is only borrowed;
// decoded arrays own their memory.
#include "zeth/reader/vorn_reader.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <vector>

#include <arrow/api.h>
#include <fmt/format.h>

#include "zeth/arrow_error.h"
#include "zeth/atlas/atlas.h"
#include "zeth/reader/batch_check.h"
#include "zeth/reader/buffer_rows.h"
#include "zeth/reader/field_labels.h"
#include "zeth/reader/flat_decode.h"
#include "zeth/reader/leaf_decode.h"
#include "zeth/reader/rebuild.h"
#include "zeth/guard.h"
#include "zeth/parallel.h"

namespace zeth {

namespace {

using BatchResult = Result<std::shared_ptr<arrow::RecordBatch>>;

BatchResult checked(std::shared_ptr<arrow::RecordBatch> batch) {
  ZETH_TRY(reader::check_batch(*batch));
  return batch;
}

// Every leaf decoded, in parallel. The leaves start biggest first (by the
// bytes their blocks take) so that the longest is not left to start last;
// every leaf runs to its end, and the first failing one in leaf order is
// reported, as if they ran one after the other.
Result<std::vector<reader::LeafData>> decode_leaves(Bytes buffer, const Atlas& atlas,
                                                    const reader::GroupArrays& groups,
                                                    std::span<const reader::LeafBlocks> leaves) {
  std::vector<size_t> order(leaves.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return leaves[a].block_bytes != leaves[b].block_bytes ? leaves[a].block_bytes > leaves[b].block_bytes : a < b;
  });
  std::vector<std::optional<reader::LeafData>> slots(leaves.size());
  std::vector<std::optional<CoreError>> errors(leaves.size());
  ZETH_TRY(parallel::for_each_all(order.size(), [&](size_t k) -> Status {
    const size_t i = order[k];
    auto leaf = reader::decode_leaf_column(buffer, atlas.blocks, groups, leaves[i]);
    if (leaf) {
      slots[i] = std::move(*leaf);
    } else {
      errors[i] = std::move(leaf).error();
    }
    return {};
  }));
  std::vector<reader::LeafData> out;
  out.reserve(leaves.size());
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (errors[i]) return fail(std::move(*errors[i]));
    out.push_back(std::move(*slots[i]));
  }
  return out;
}

// Decodes the projected top-level columns in parallel: group blocks first
// (each once, however many copies), then every leaf, then the columns are
// rebuilt in order, each under the field the projection gives it.
BatchResult decode_columns(Bytes buffer, const Atlas& atlas, const reader::Projection& projection) {
  reader::LeafIdSet wanted;
  for (const ColumnDescriptor* d : projection.columns) reader::collect_leaf_column_ids(*d, wanted);
  std::vector<reader::LeafBlocks> leaves = reader::collect_leaf_blocks(projection.columns, atlas.blocks, wanted);
  reader::claim_block_bytes(buffer, atlas.blocks, leaves);

  ZETH_ASSIGN_OR_RETURN(reader::GroupArrays groups, reader::decode_leaf_groups(buffer, atlas.blocks, leaves));

  reader::LeafDataMap leaf_data;
  {
    ZETH_ASSIGN_OR_RETURN(auto decoded, decode_leaves(buffer, atlas, groups, leaves));
    leaf_data.reserve(decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) leaf_data.emplace(leaves[i].column_id, std::move(decoded[i]));
  }
  groups.clear();

  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  fields.reserve(projection.columns.size());
  columns.reserve(projection.columns.size());
  for (size_t i = 0; i < projection.columns.size(); ++i) {
    ZETH_ASSIGN_OR_RETURN(auto column, reader::rebuild_column(*projection.columns[i], leaf_data));
    ZETH_ASSIGN_OR_RETURN(auto labelled, reader::with_field_labels(column.array, projection.fields[i]->type()));
    // The projection's field, unless strings decoded wider than it says.
    fields.push_back(labelled->type()->Equals(*projection.fields[i]->type())
                         ? projection.fields[i]
                         : projection.fields[i]->WithType(labelled->type()));
    columns.push_back(std::move(labelled));
  }
  const int64_t rows = columns.front()->length();
  return checked(arrow::RecordBatch::Make(arrow::schema(std::move(fields)), rows, std::move(columns)));
}

// `rows` rows of the projection's columns, which hold no values: no rows at
// all, or rows of no columns.
BatchResult without_values(const reader::Projection& projection, int64_t rows) {
  if (projection.fields.empty()) return arrow::RecordBatch::Make(projection.schema(), rows, arrow::ArrayVector{});
  ZETH_ARROW_ASSIGN_OR_RETURN(auto batch, arrow::RecordBatch::MakeEmpty(projection.schema()));
  return batch;
}

BatchResult row_count_only(Result<uint64_t> rows) {
  if (!rows) return fail(std::move(rows).error());
  ZETH_RETURN_IF(*rows > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
                 CoreError::invalid_file(fmt::format("{} rows do not fit a record batch", *rows)));
  return without_values(reader::Projection{}, static_cast<int64_t>(*rows));
}

// A buffer without a column tree: its blocks form one column, and only
// those that may hold a match are read. No admitted block gives the
// placeholder named `column_name`.
BatchResult read_flat(Bytes buffer, const Atlas& atlas, const reader::Projection& projection,
                      const Predicate& predicate, std::string_view column_name) {
  const std::vector<size_t> admitted = admitted_blocks(atlas.blocks, predicate);
  if (projection.fields.empty()) {
    if (admitted.empty()) return without_values(projection, 0);
    return row_count_only(reader::flat_row_count(buffer, atlas, admitted));
  }
  if (admitted.empty()) return empty_batch(column_name);
  ZETH_ASSIGN_OR_RETURN(auto batch, reader::decode_flat(buffer, atlas.blocks, admitted, column_name));
  return checked(std::move(batch));
}

BatchResult read_projection(Bytes buffer, const Atlas& atlas, const reader::Projection& projection,
                            const Predicate& predicate, std::string_view column_name) {
  if (atlas.blocks.empty()) return without_values(projection, 0);
  if (!has_column_tree(atlas)) return read_flat(buffer, atlas, projection, predicate, column_name);
  // With a column tree the predicate only chooses between everything and
  // nothing, over the ranges of all columns together: every block of every
  // projected column is decoded and no row is dropped. Nothing is no rows
  // of the columns asked for.
  if (!buffer_may_match(atlas, predicate)) return without_values(projection, 0);
  if (projection.columns.empty()) return row_count_only(reader::buffer_row_count(buffer, atlas));
  return decode_columns(buffer, atlas, projection);
}

BatchResult read_buffer(Bytes buffer, const Predicate& predicate, std::string_view column_name,
                        std::optional<std::span<const std::string>> names) {
  ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(buffer));
  reader::Projection projection = reader::whole_buffer(atlas, column_name);
  if (names) {
    ZETH_ASSIGN_OR_RETURN(projection, reader::project(projection, *names, "the file"));
  }
  return read_projection(buffer, atlas, projection, predicate, column_name);
}

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> empty_batch(std::string_view column_name) {
  return guard([&]() -> BatchResult {
    auto field = arrow::field(std::string(column_name), arrow::uint64(), false);
    ZETH_ARROW_ASSIGN_OR_RETURN(auto column, arrow::MakeEmptyArray(arrow::uint64()));
    return arrow::RecordBatch::Make(arrow::schema({field}), 0, {column});
  });
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_buffer(Bytes buffer, const Predicate& predicate,
                                                              std::string_view column_name) {
  return guard([&] { return read_buffer(buffer, predicate, column_name, std::nullopt); });
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_buffer_columns(Bytes buffer, const Predicate& predicate,
                                                                      std::string_view column_name,
                                                                      std::span<const std::string> names) {
  return guard([&] { return read_buffer(buffer, predicate, column_name, names); });
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_projection(Bytes buffer, const Atlas& atlas,
                                                                  const reader::Projection& projection,
                                                                  const Predicate& predicate,
                                                                  std::string_view column_name) {
  return guard([&] { return read_projection(buffer, atlas, projection, predicate, column_name); });
}

Result<std::shared_ptr<arrow::Schema>> read_buffer_schema(Bytes buffer) {
  return guard([&]() -> Result<std::shared_ptr<arrow::Schema>> {
    ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(buffer));
    if (atlas.schema.empty()) return arrow::schema(arrow::FieldVector{});
    return reader::whole_buffer(atlas, kDefaultColumnName).schema();
  });
}

}  // namespace zeth
